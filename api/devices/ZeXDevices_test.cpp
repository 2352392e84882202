// Device layer: device paths and kinds, device libraries, media descriptors,
// callbacks and the storage object's base behaviour; one round trip through the
// token library to a SoftHSM2 token.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "SoftHsmToken.h"
#include "zelrtl2/password.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXDevToken.h"

namespace {

// Tests the device layer from outside: device characters are registered, paths are turned into
// devices, and the answers are checked against tables of cases. Kinds, callbacks and the default
// password are process-wide, so the fixture clears them around each test and a test registers what
// it needs before using a path. Most tests use a small memory library under '!', or a device
// object built directly, whose counters and sizes the test sets itself. The last one writes, finds
// and cleans an object on a real software token. Devices from ZeX_CreateDevice go back through
// ZeX_DestroyDevice, which DevicePtr does on leaving scope.
struct DeviceDeleter {
  // unique_ptr calls its deleter only for a non-null pointer, so a device that could not be
  // created never gets here.
  void operator()(TZeXBaseDevStorage* d) const { ZeX_DestroyDevice(d); }
};
using DevicePtr = std::unique_ptr<TZeXBaseDevStorage, DeviceDeleter>;

class DevicesTest : public ::testing::Test {
 protected:
  // Starts from an empty registry, so a '!' kind registered by one test cannot make another's
  // registration answer that it exists.
  void SetUp() override { ZeX_FreeSupportedDevices(); }
  // Callbacks and the default password would otherwise reach the next test, where several cases
  // count on there being no one to ask for a PIN.
  void TearDown() override {
    ZeX_FreeSupportedDevices();
    ZeX_SetGetDevPin(nullptr, nullptr);
    registerPCBK(nullptr, nullptr, nullptr, nullptr);
    ZeX_SetDevPogress(nullptr, nullptr, nullptr);
    ZeX_SetDefDevPassword(nullptr);
  }
};

TEST_F(DevicesTest, StartRegistersTheThreeTokenKinds) {
  ASSERT_TRUE(ZeX_InitSupportedDevices());
  TCStringList captions;
  // With true the list ends with an entry for plain files, which makes 4; with false, further
  // down, the same registry gives 3.
  EXPECT_EQ(ZeX_GetSupportedDevices(captions, true), 4);
  EXPECT_STREQ(captions.c_str(0), "Активные PKCS#11-носители");
  EXPECT_EQ(captions.at(0)->tag(), '@');
  EXPECT_EQ(captions.at(1)->tag(), '#');
  EXPECT_EQ(captions.at(2)->tag(), '$');
  EXPECT_STREQ(captions.c_str(3), "Файл на диске");

  // A path belongs to a device only if its first character is a registered kind. "%:x" has the
  // form of a device path, but no '%' kind exists, so it counts as a file, as does the empty path.
  struct Case {
    const char* path;
    bool file;
    int type;
    uint32_t options;
  } cases[] = {
      {"@:token", false, '@', 1}, {"#:token", false, '#', 0}, {"$:hsm", false, '$', 1},
      {"/home/u/keys.p12", true, 0, 0}, {"keys.p12", true, 0, 0}, {"%:x", true, 0, 0}, {"", true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ZeX_IsFileContainer(c.path), c.file);
    EXPECT_EQ(ZeX_GetContainerType(c.path), c.type);
    EXPECT_EQ(ZeX_GetStorageOptions(c.path), c.options);
  }
  // Registering again changes nothing.
  EXPECT_EQ(ZeX_RegisterDeviceKind('@', "other", ZE_TEST_DEVICE_LIB), ZEX_E_OBJECT_EXISTS);
  // A second start succeeds and adds nothing: the count below is still 3.
  ASSERT_TRUE(ZeX_InitSupportedDevices());
  TCStringList again;
  EXPECT_EQ(ZeX_GetSupportedDevices(again, false), 3);
  EXPECT_FALSE(addHSMDevicesSupport());
}

TEST_F(DevicesTest, DevicePathGivesTheMediumName) {
  ASSERT_EQ(ZeX_RegisterDeviceKind('!', "memory", ZE_TEST_DEVICE_LIB), ZEX_OK);
  // The name is all that follows the first colon, so "!:a:b" gives "a:b" and later colons belong
  // to the name. A path without a colon or without a name still gives a device, with an empty
  // name.
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {{"!:medium", "medium"}, {"!:", ""}, {"!", ""}, {"!:a:b", "a:b"}};
  for (const auto& c : cases) {
    DevicePtr dev(ZeX_CreateDevice(c.path));
    // ASSERT, not EXPECT: the next lines dereference the device.
    ASSERT_NE(dev, nullptr) << c.path;
    EXPECT_EQ(dev->name(), c.name) << c.path;
    EXPECT_EQ(dev->devChar(), '!');
  }
  EXPECT_EQ(ZeX_CreateDevice(""), nullptr);
  EXPECT_EQ(ZeX_CreateDevice(nullptr), nullptr);
  EXPECT_EQ(ZeX_CreateDevice("?:medium"), nullptr);
  // '!' is 0x21, so the expected value is 0x61: the options of this kind carry its device
  // character.
  EXPECT_EQ(ZeX_GetStorageOptions("!:x"), 0x40u | '!');
}

TEST_F(DevicesTest, KindsWithoutLibraryOrEntryPointStayUnregistered) {
  EXPECT_EQ(ZeX_RegisterDeviceKind('!', "missing", "/nonexistent/libdevice.so"), ZEX_E_MODULE_LOAD);
  EXPECT_EQ(ZeX_RegisterDeviceKind('!', "missing", "libnothing-here.so"), ZEX_E_MODULE_LOAD);
  // This library loads but lacks the device entry point, which has a status of its own, apart from
  // the load failures above.
  EXPECT_EQ(ZeX_RegisterDeviceKind('!', "no entry", ZE_TEST_NODEVICE_LIB), ZEX_E_MODULE_ENTRY);
  EXPECT_EQ(ZeX_P11Initialize(), ZEX_E_DEVICE_UNSUPPORTED);
  // The failed registrations left no trace: '!' is still unknown, so the path counts as a file,
  // yet no device can be made from it.
  EXPECT_TRUE(ZeX_IsFileContainer("!:x"));
  EXPECT_EQ(ZeX_CreateDevice("!:x"), nullptr);
  EXPECT_FALSE(ZeX_FileExists("!:x"));
  TCString text;
  EXPECT_EQ(ZeX_GetDeviceInfo("!:x", text), ZEX_E_DEVICE_UNSUPPORTED);
  TZeXDeviceDescriptor descriptor;
  // The descriptor overload reports an unknown kind with another status than the text overload
  // above.
  EXPECT_EQ(ZeX_GetDeviceInfo("!:x", descriptor), ZEX_E_UNKNOWN_DEVICE);
  // Cleaning what is not there is not a success.
  EXPECT_EQ(ZeX_CleanStorage("!:x", "1111"), ZEX_E_DEVICE_UNSUPPORTED);
}

TEST_F(DevicesTest, MediumQueriesThroughADeviceLibrary) {
  ASSERT_EQ(ZeX_RegisterDeviceKind('!', "memory", ZE_TEST_DEVICE_LIB), ZEX_OK);
  // The two queries answer in opposite senses. For a full medium the existence check gives ZEX_OK
  // and the key check ZEX_E_NEXT_KEY_EXISTS; for an empty one they give ZEX_E_NO_KEY and ZEX_OK. A
  // null PIN ends as a wrong one here, since no PIN callback is set.
  struct Case {
    const char* path;
    const char* pin;
    ZEXSTATUS exists;
    ZEXSTATUS hasKeys;
  } cases[] = {
      {"!:full", "1111", ZEX_OK, ZEX_E_NEXT_KEY_EXISTS},
      {"!:empty", "1111", ZEX_E_NO_KEY, ZEX_OK},
      {"!:full", "2222", ZEX_E_WRONG_PIN, ZEX_E_WRONG_PIN},
      {"!:full", nullptr, ZEX_E_WRONG_PIN, ZEX_E_WRONG_PIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    TCString id;
    EXPECT_EQ(ZeX_FileExistsEx(c.path, c.pin, &id), c.exists);
    if (c.exists == ZEX_OK) { EXPECT_EQ(id, "MEM01"); }
    EXPECT_EQ(ZeX_TKN_AlreadyHaseKeys(c.path, c.pin), c.hasKeys);
  }
  EXPECT_EQ(ZeX_CleanStorage("!:full", "1111"), ZEX_OK);
  EXPECT_EQ(ZeX_TKN_CleanStorage("!:full", "0"), ZEX_E_WRONG_PIN);

  // The memory library lists as many media as the name's digit says.
  char name[16];
  // Only exactly one connected medium is an answer: none and several each have their own error.
  EXPECT_EQ(ZeX_GetNearestConnected("!:0", name, sizeof name), ZEX_E_P11_NO_MEDIUM);
  EXPECT_EQ(ZeX_GetNearestConnected("!:2", name, sizeof name), ZEX_E_P11_SEVERAL);
  // The size counts the terminating zero, so 5 bytes hold four characters of the name.
  ASSERT_EQ(ZeX_GetNearestConnected("!:1", name, 5), ZEX_OK);
  EXPECT_STREQ(name, "medi");  // cut to the room given
  TCStringList list;
  // The listing replaces what the list held: "medium0" must stand at index 0, not this entry.
  list.add("left over");
  EXPECT_EQ(ZeX_GetDevicesList("!:3", list, 0), 3);
  EXPECT_STREQ(list.c_str(0), "medium0");
}

TEST_F(DevicesTest, ListingTokensStopsWhenTheCallbackSays) {
  // The device character is itself a digit here. Were the count taken from the whole path, three
  // media would be listed; none shows that only the name after the colon is read.
  ASSERT_EQ(ZeX_RegisterDeviceKind('3', "memory", ZE_TEST_DEVICE_LIB), ZEX_OK);
  // The path "3:" names no medium: the memory device lists none then.
  std::vector<std::string> seen;
  EXPECT_EQ(ZeX_TKN_ListTokens(
                [](const char* n, void* u) {
                  static_cast<std::vector<std::string>*>(u)->push_back(n);
                  return 0;
                },
                &seen, '3'),
            ZEX_OK);
  EXPECT_TRUE(seen.empty());
}

TEST_F(DevicesTest, MediaDescriptorsRegisterOnceAndAnswerLookUps) {
  registerMediaDescriptor({70, "TST", "Тестовый носитель", "", 0x700});
  // The first descriptor of a media type wins: the prefix of 70 stays "TST" below.
  registerMediaDescriptor({70, "DUP", "второй", "", 0});
  registerMediaDescriptor({71, "XYZ", "Другой", "", 0x710});
  ASSERT_NE(ZeX_GetTMediaDescriptor(70, false), nullptr);
  EXPECT_EQ(ZeX_GetTMediaDescriptor(70, false)->prefix, "TST");
  // The flag picks the key: false looks up by media type, true by the descriptor's last number, so
  // 0x710 leads to type 71.
  EXPECT_EQ(ZeX_GetTMediaDescriptor(0x710, true)->mediaType, 71u);
  EXPECT_EQ(ZeX_GetTMediaDescriptor(0x999, true), nullptr);
  EXPECT_EQ(ZeX_GetTokenPfx(71, false), "XYZ");
  EXPECT_EQ(ZeX_GetTokenPfx(0x700, true), "TST");
  EXPECT_EQ(ZeX_GetTokenPfx(99, false), "");
  // The type comes from the three-letter prefix in either case: "tst0001234" gives 70, and the
  // bare prefix "XYZ" is enough. "XY" is too short to match, and an unknown prefix gives 0.
  struct Case {
    const char* name;
    uint32_t type;
  } cases[] = {{"tst0001234", 70}, {"XYZ", 71}, {"XY", 0}, {"QQQ123", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ZeX_GetTokenType(c.name), c.type) << c.name;
  EXPECT_EQ(ZeX_GetTMediaCaption(70), "Тестовый носитель");
  // An unregistered type gets a general caption, not an empty one.
  EXPECT_EQ(ZeX_GetTMediaCaption(12345), "Неизвестный тип устройства");
}

// A device whose PIN check counts its calls; "good" is the PIN.
class CountingDevice : public TZeXBaseDevStorage {
 public:
  CountingDevice() : TZeXBaseDevStorage('!') {}
  // The call is counted before the comparison, so with lockAfter 2 the first wrong PIN gives
  // ZEX_E_WRONG_PIN and the second ZEX_E_P11_PIN_LOCKED.
  ZEXSTATUS checkPinInt(const char* pin) override {
    ++calls;
    if (strcmp(pin, "good") == 0) return ZEX_OK;
    return calls >= lockAfter ? ZEX_E_P11_PIN_LOCKED : ZEX_E_WRONG_PIN;
  }
  // The only source of the size: the 16-bit getObjectSize of the base class has to get its value
  // through this override.
  ZEXSTATUS getObjectSizeEx(uint32_t& size) override {
    size = objectSize;
    return ZEX_OK;
  }
  int calls = 0;
  int lockAfter = 1000;
  uint32_t objectSize = 0;
};

TEST_F(DevicesTest, PinIsAskedAgainAtMostThreeTimesAndNeverAfterALock) {
  // The calls include the first try with "wrong". With "good" as the answer that try fails and the
  // second passes, so 2; with "bad" each retry fails, so 1 + ZEX_PIN_RETRIES; a lock at the second
  // call ends the asking there.
  struct Case {
    const char* answer;  // what the callback gives, null: no callback
    int lockAfter;
    ZEXSTATUS status;
    int calls;
  } cases[] = {
      {nullptr, 1000, ZEX_E_WRONG_PIN, 1},
      {"bad", 1000, ZEX_E_WRONG_PIN, 1 + ZEX_PIN_RETRIES},
      {"good", 1000, ZEX_OK, 2},
      {"bad", 2, ZEX_E_P11_PIN_LOCKED, 2},
  };
  for (const auto& c : cases) {
    // Static because the callback is a plain function pointer: its lambda can capture nothing, but
    // may use a static variable.
    static const char* answer;
    answer = c.answer;
    ZeX_SetGetDevPin(c.answer ? +[](char* pin, void*) {
      strcpy(pin, answer);
      return true;
    }
                              : nullptr,
                     nullptr);
    CountingDevice dev;
    dev.lockAfter = c.lockAfter;
    EXPECT_EQ(dev.checkPin("wrong"), c.status) << c.answer;
    EXPECT_EQ(dev.calls, c.calls) << c.answer;
  }
}

TEST_F(DevicesTest, BaseOperationsAnswerNotOffered) {
  // The base class itself, with nothing overridden, so these are the answers a device inherits for
  // whatever it does not implement.
  TZeXBaseDevStorage dev('!');
  char buf[4];
  EXPECT_EQ(dev.open("x"), ZEX_E_NOT_SUPPORTED);
  EXPECT_EQ(dev.readObject(buf, 4), ZEX_E_NOT_SUPPORTED);
  EXPECT_EQ(dev.writeObject(buf, 4), ZEX_E_NOT_SUPPORTED);
  EXPECT_EQ(dev.cleanStorage(), ZEX_E_NOT_SUPPORTED);
  EXPECT_EQ(dev.deleteObject(), ZEX_E_NOT_SUPPORTED);
  EXPECT_EQ(dev.changePin("x"), ZEX_E_NOT_SUPPORTED);
  EXPECT_FALSE(dev.existsObject());
  EXPECT_EQ(dev.asToken(), nullptr);
  TZeXCFSDevInfo info;
  EXPECT_EQ(dev.getInfo(info), ZEX_E_NOT_SUPPORTED);  // no identifier, and open is not offered

  // The identifier is upper-cased in place behind the media prefix.
  registerMediaDescriptor({72, "MTP", "Носитель", "", 0});
  dev.setMediaType(72);
  strcpy(dev.descriptor().mediaID, "ab12cd34ef56ab78cd");
  EXPECT_EQ(dev.getMediaIDStr(), "MTPAB12CD34EF56AB78CD");
  EXPECT_STREQ(dev.descriptor().mediaID, "AB12CD34EF56AB78CD");
  // With an identifier already in the descriptor getInfo no longer needs open, and so succeeds on
  // the same object that failed above.
  ASSERT_EQ(dev.getInfo(info), ZEX_OK);
  EXPECT_EQ(info.mediaType, 72u);
  EXPECT_STREQ(info.mediaID, "AB12CD34EF56AB78");  // 16 characters at most
}

TEST_F(DevicesTest, ObjectSizeKeepsItsSixteenBitFormBesideTheWideOne) {
  CountingDevice dev;
  // The values stand on both sides of the 16-bit limit. 65536 cut to 16 bits would be 0 and 200000
  // would be 3392, plausible but wrong sizes, so an error is required instead.
  for (uint32_t size : {0u, 65535u, 65536u, 200000u}) {
    dev.objectSize = size;
    // Starts at 1 so that the case of size 0 shows the value was really written.
    uint16_t narrow = 1;
    const ZEXSTATUS st = dev.getObjectSize(narrow);
    if (size <= 0xFFFF) {
      EXPECT_EQ(st, ZEX_OK);
      EXPECT_EQ(narrow, size);
    } else {
      EXPECT_EQ(st, ZEX_E_BAD_SIZE) << size;
    }
  }
}

TEST_F(DevicesTest, PromptsWithoutCallbacksAreCancelled) {
  char buf[32] = "unchanged";
  EXPECT_FALSE(ZeX_GetDevPin(buf));
  // Without callbacks both progress calls must simply return.
  st_ShowDevProgress("nothing to show");
  st_HideDevProgress();

  // A callback that writes its whole room still leaves a terminated text.
  registerPCBK(
      [](void*, char* b, unsigned n) {
        memset(b, 'p', n);
        return true;
      },
      nullptr,
      [](void* u, char* b, unsigned n) {
        snprintf(b, n, "%s", static_cast<const char*>(u));
        return true;
      },
      const_cast<char*>("new-secret7"));
  // The callback fills all 8 bytes with 'p'; the result must be seven of them and the zero.
  ASSERT_TRUE(getPassSDKDlg(buf, 8, nullptr));
  EXPECT_STREQ(buf, "ppppppp");
  // The text arrives through the user pointer given at registration, and it has to pass the
  // quality rule or the call would return false.
  ASSERT_TRUE(makePassSDKDlg(buf, sizeof buf, nullptr));
  EXPECT_STREQ(buf, "new-secret7");

  static std::string shown;
  // The static string outlives the test body, so a repeated run in one process would find the old
  // text.
  shown.clear();
  ZeX_SetDevPogress([](const char* t, void*) { shown += t; }, [](void*) { shown += "|hidden"; }, nullptr);
  st_ShowDevProgress("Запись");
  st_HideDevProgress();
  EXPECT_EQ(shown, "Запись|hidden");
}

// A new password from the make-password callback meets the quality rule a
// password typed into the dialog meets; a refused one is wiped, not handed on.
TEST_F(DevicesTest, NewPasswordsFromTheCallbackMeetTheQualityRule) {
  static std::string answer;
  static bool confirmed;
  registerMPCBK(
      [](void*, char* b, unsigned n) {
        snprintf(b, n, "%s", answer.c_str());
        return confirmed;
      },
      nullptr);
  // The same "Ab1" is refused at a minimum of 8 and taken at 3, so the limit in force decides.
  // "Secret-77" fails once only because the callback reports a cancel, and the empty password
  // passes when the minimum is 0.
  struct Case {
    const char* password;
    int minLength;
    bool confirmed, ok;
  } const cases[] = {
      {"Secret-77", 8, true, true},      {"Пароль-2026", 8, true, true}, {"secret-pass", 8, true, false},
      {"12345678", 8, true, false},      {"Ab1", 8, true, false},        {"Ab1", 3, true, true},
      {"Secret-77", 8, false, false},    {"", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    // A maximum of 0 means no upper limit.
    setPassMinMax(c.minLength, 0);
    answer = c.password;
    confirmed = c.confirmed;
    // The rule knows only the password, not the cancel, so the two answers are compared just for
    // confirmed cases.
    if (c.confirmed) { EXPECT_EQ(c.ok, zexNewPasswordPasses(c.password)); }
    char buf[32];
    // Filled with 'x' so that wiping can be seen: after a refusal all 32 bytes must be zero, not
    // just those the password took.
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(c.ok, makePassSDKDlg(buf, sizeof buf, nullptr));
    if (c.ok) {
      EXPECT_STREQ(buf, c.password);
    } else if (c.confirmed) {
      EXPECT_EQ(std::string(sizeof buf, '\0'), std::string(buf, sizeof buf)) << "a refused password is wiped";
    }
  }
  // TearDown does not set the length limits, so the minimum goes back to 8 here.
  setPassMinMax(8, 0);
  EXPECT_FALSE(zexNewPasswordPasses(nullptr));
  EXPECT_TRUE(zexNewPasswordPasses("Secret-77"));
}

TEST_F(DevicesTest, DefaultPasswordIsASetting) {
  ASSERT_EQ(ZeX_RegisterDeviceKind('!', "memory", ZE_TEST_DEVICE_LIB), ZEX_OK);
  TZeXBaseDevStorage dev('!');
  EXPECT_FALSE(dev.isDefPass(""));  // no built-in password
  EXPECT_EQ(ZeX_CheckDefPassword(nullptr, nullptr), "");
  ZeX_SetDefDevPassword("24681357");
  EXPECT_TRUE(dev.isDefPass("24681357"));
  EXPECT_FALSE(dev.isDefPass("24681358"));
  // With a null path the default password is returned even though another was given; with a device
  // path, on the next line, the given one wins.
  EXPECT_EQ(ZeX_CheckDefPassword(nullptr, "given"), "24681357");
  EXPECT_EQ(ZeX_CheckDefPassword("!:x", "given"), "given");
  // An empty path is not treated like a null one: the default is not put in for it.
  EXPECT_EQ(ZeX_CheckDefPassword("", nullptr), "");
  // A path with no password given falls back to the default, for a device and for a file alike.
  EXPECT_EQ(ZeX_CheckDefPassword("!:x", nullptr), "24681357");
  EXPECT_EQ(ZeX_CheckDefPassword("/file.p12", nullptr), "24681357");
}

TEST_F(DevicesTest, VersionText) { EXPECT_STREQ(ZeX_GetAPIVersionStr(), "ZeX509API v0.1.0.0"); }

// Through the token library to a SoftHSM2 token, as the containers reach it.
TEST_F(DevicesTest, TokenMediumThroughItsDevicePath) {
  zextest::SoftHsmStore store;
  ASSERT_TRUE(store.initToken("media-one"));
  ASSERT_TRUE(ZeX_InitSupportedDevices());
  EXPECT_EQ(ZeX_P11Initialize(), ZEX_OK);

  // The PIN is right and the token is there, but nothing has been written to it yet.
  EXPECT_EQ(ZeX_FileExistsEx("@:media-one", zextest::kUserPin, nullptr), ZEX_E_NO_KEY);
  EXPECT_FALSE(ZeX_FileExists("@:media-one"));  // no PIN, no one to ask
  {
    DevicePtr dev(ZeX_CreateDevice("@:media-one"));
    ASSERT_NE(dev, nullptr);
    ASSERT_NE(dev->asToken(), nullptr);
    EXPECT_EQ(dev->mediaType(), ZEX_MEDIA_ACTIVE_TOKEN);
    ASSERT_EQ(dev->open(zextest::kUserPin), ZEX_OK);
    // Larger than 65535 bytes, so the object's size does not fit the 16-bit form.
    const std::string image(100000, 'z');
    ASSERT_EQ(dev->writeObject(image.data(), static_cast<uint32_t>(image.size())), ZEX_OK);
  }
  // Without a PIN given, the PIN callback is asked.
  ZeX_SetGetDevPin(
      [](char* pin, void*) {
        strcpy(pin, zextest::kUserPin);
        return true;
      },
      nullptr);
  EXPECT_TRUE(ZeX_FileExists("@:media-one"));
  // From here on the PIN has to come from the call itself.
  ZeX_SetGetDevPin(nullptr, nullptr);
  TCString id;
  EXPECT_EQ(ZeX_FileExistsEx("@:media-one", zextest::kUserPin, &id), ZEX_OK);
  EXPECT_TRUE(id.startsWith("P11")) << id.c_str();
  EXPECT_EQ(ZeX_TKN_AlreadyHaseKeys("@:media-one", zextest::kUserPin), ZEX_E_NEXT_KEY_EXISTS);
  TCString text;
  EXPECT_EQ(ZeX_GetDeviceInfo("@:media-one", text), ZEX_OK);
  EXPECT_EQ(text, id);
  {
    // The same token through the '$' kind: media type and identifier prefix follow the device
    // character in the path, not the token.
    DevicePtr dev(ZeX_CreateDevice("$:media-one"));
    EXPECT_EQ(dev->mediaType(), ZEX_MEDIA_HSM_TOKEN);
    TZeXCFSDevInfo info;
    ASSERT_EQ(dev->getInfo(info), ZEX_OK);
    // The full identifier is the prefix plus the medium's own, equal here as long as the latter
    // fits the 16 characters that info keeps.
    EXPECT_EQ(std::string("HSM") + info.mediaID, dev->getMediaIDStr().c_str());
  }
  EXPECT_EQ(ZeX_CleanStorage("@:media-one", zextest::kUserPin), ZEX_OK);
  // Cleaning removed the object but not the token, which the listing below still finds.
  EXPECT_EQ(ZeX_FileExistsEx("@:media-one", zextest::kUserPin, nullptr), ZEX_E_NO_KEY);

  std::vector<std::string> seen;
  // A non-zero return from the callback ends the listing with ZEX_E_CANCELLED; the name passed in
  // that call has already been stored.
  EXPECT_EQ(ZeX_TKN_ListTokens(
                [](const char* n, void* u) {
                  static_cast<std::vector<std::string>*>(u)->push_back(n);
                  return 1;  // stop at the first
                },
                &seen, '@'),
            ZEX_E_CANCELLED);
  EXPECT_EQ(seen, std::vector<std::string>{"media-one"});
  char nearest[40];
  // No name is given after the colon, so the single token present is the answer.
  EXPECT_EQ(ZeX_GetNearestConnected("@:", nearest, sizeof nearest), ZEX_OK);
  EXPECT_STREQ(nearest, "media-one");
}

}  // namespace
