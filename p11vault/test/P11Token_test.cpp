// The token object over a SoftHSM2 token: login, the container object, and
// (with a second object, a second session) what reached the token.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

#include "NationalTokenModule.h"
#include "SoftHsmToken.h"
#include "p11vault/p11vault.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXDevToken.h"

namespace {

using zextest::kUserPin;

constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

struct DeviceDeleter {
  void operator()(TZeXBaseDevStorage* d) const { _destroyDevice(d); }
};
using DevicePtr = std::unique_ptr<TZeXBaseDevStorage, DeviceDeleter>;

DevicePtr makeDevice(const char* label, char devChar = ZEX_DEV_ACTIVE) {
  return DevicePtr(_createDevice(label, devChar));
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 131 + (i >> 8));
  return v;
}

class TokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    P11SetModulePath(nullptr);
    ASSERT_TRUE(store_.initToken("alpha"));
    ZeX_SetGetDevPin(nullptr, nullptr);
  }
  void TearDown() override {
    ZeX_SetGetDevPin(nullptr, nullptr);
    P11Deinitialize();
  }
  zextest::SoftHsmStore store_;
};

TEST_F(TokenTest, OpensWithTheRightPinOnly) {
  auto dev = makeDevice("alpha");
  EXPECT_EQ(dev->open("9999"), ZEX_E_WRONG_PIN);
  EXPECT_EQ(dev->asToken()->isOpened(), 0);
  EXPECT_EQ(dev->open(kUserPin), ZEX_OK);
  EXPECT_EQ(dev->asToken()->isOpened(), 1);
  EXPECT_TRUE(dev->logined());
  // The descriptor knows the medium without holding the PIN.
  EXPECT_STRNE(dev->descriptor().mediaID, "");
  EXPECT_EQ(std::string(dev->pinBuff()).find(kUserPin), std::string::npos);
  const TCString id = dev->getMediaIDStr();
  EXPECT_EQ(id, TCString("P11") + dev->descriptor().mediaID);
  EXPECT_EQ(dev->asToken()->model(), "SoftHSM v2");
  dev->close();
  EXPECT_EQ(dev->asToken()->isOpened(), 0);
}

TEST_F(TokenTest, WrongPinIsAskedAgainABoundedNumberOfTimes) {
  static int asks;
  asks = 0;
  ZeX_SetGetDevPin(
      [](char* pin, void*) {
        ++asks;
        strcpy(pin, "0000");
        return true;
      },
      nullptr);
  auto dev = makeDevice("alpha");
  EXPECT_EQ(dev->open("9999"), ZEX_E_WRONG_PIN);
  EXPECT_EQ(asks, ZEX_PIN_RETRIES);
  // The callback answering with the right PIN opens it.
  ZeX_SetGetDevPin(
      [](char* pin, void*) {
        strcpy(pin, kUserPin);
        return true;
      },
      nullptr);
  EXPECT_EQ(dev->open("9999"), ZEX_OK);
  dev->close();
  // The token was not locked by the tries.
  std::string out;
  zextest::SoftHsmStore::run("softhsm2-util --show-slots", &out);
  EXPECT_EQ(out.find("User PIN locked"), std::string::npos) << out;
  EXPECT_EQ(makeDevice("alpha")->open(kUserPin), ZEX_OK);
}

TEST_F(TokenTest, WithoutPinAndCallbackTheOpenIsCancelled) {
  auto dev = makeDevice("alpha");
  EXPECT_EQ(dev->open(nullptr), ZEX_E_CANCELLED);
  EXPECT_EQ(dev->open(""), ZEX_E_CANCELLED);
  EXPECT_EQ(dev->asToken()->isOpened(), 0);
}

TEST_F(TokenTest, MediaAreFoundByLabel) {
  ASSERT_TRUE(store_.initToken("beta"));
  TCStringList names;
  EXPECT_EQ(makeDevice("")->getDevicesList(names, 0), 2);
  EXPECT_GE(names.find("alpha"), 0);
  EXPECT_GE(names.find("beta"), 0);
  std::vector<std::string> walked;
  EXPECT_EQ(makeDevice("")->enumDevices(
                [](const char* n, void* u) {
                  static_cast<std::vector<std::string>*>(u)->push_back(n);
                  return false;  // the first is enough
                },
                &walked, 0),
            ZEX_OK);
  EXPECT_EQ(walked.size(), 1u);
  EXPECT_EQ(makeDevice("gamma")->open(kUserPin), ZEX_E_P11_NO_MEDIUM);
  // No name and two tokens: which one is meant is not guessed.
  EXPECT_EQ(makeDevice("")->open(kUserPin), ZEX_E_P11_SEVERAL);
  EXPECT_EQ(makeDevice("beta")->open(kUserPin), ZEX_OK);
}

TEST_F(TokenTest, ModuleMustExistAndBeGivenByFullPath) {
  struct Case {
    const char* path;
    ZEXSTATUS status;
  } cases[] = {
      {"/nonexistent/libnothing.so", ZEX_E_P11_MODULE},
      {"libsofthsm2.so", ZEX_E_P11_MODULE},
  };
  for (const auto& c : cases) {
    P11Deinitialize();
    P11SetModulePath(c.path);
    EXPECT_EQ(P11InitializeByDefList(), c.status) << c.path;
    EXPECT_EQ(makeDevice("alpha")->open(kUserPin), c.status) << c.path;
  }
  P11SetModulePath(nullptr);
  setenv("ZEX_PKCS11_MODULE", "/nonexistent/env.so", 1);
  EXPECT_STREQ(P11GetModulePath(), "/nonexistent/env.so");
  unsetenv("ZEX_PKCS11_MODULE");
  EXPECT_EQ(P11InitializeByDefList(), ZEX_OK);
}

TEST_F(TokenTest, ContainerObjectIsWrittenAndReadWhole) {
  // Sizes around the 16-bit limit of the old interface, and one byte.
  for (size_t size : {size_t{1}, size_t{4000}, size_t{65535}, size_t{65536}, size_t{70001}}) {
    SCOPED_TRACE(size);
    const auto data = pattern(size, static_cast<uint8_t>(size));
    {
      auto writer = makeDevice("alpha");
      ASSERT_EQ(writer->open(kUserPin), ZEX_OK);
      ASSERT_EQ(writer->writeObject(data.data(), static_cast<uint32_t>(data.size())), ZEX_OK);
    }
    // A second object, a session of its own.
    auto reader = makeDevice("alpha");
    ASSERT_EQ(reader->open(kUserPin), ZEX_OK);
    EXPECT_TRUE(reader->existsObject());
    uint32_t wide = 0;
    ASSERT_EQ(reader->getObjectSizeEx(wide), ZEX_OK);
    EXPECT_EQ(wide, size);
    uint16_t narrow = 0;
    EXPECT_EQ(reader->getObjectSize(narrow), size > 0xFFFF ? ZEX_E_BAD_SIZE : ZEX_OK);
    std::vector<uint8_t> back(size);
    ASSERT_EQ(reader->readObject(back.data(), static_cast<uint32_t>(back.size())), ZEX_OK);
    EXPECT_EQ(back, data);
    if (size > 1) { EXPECT_EQ(reader->readObject(back.data(), static_cast<uint32_t>(size - 1)), ZEX_E_BUFFER_TOO_SMALL); }
  }
}

TEST_F(TokenTest, CleaningRemovesTheObject) {
  auto dev = makeDevice("alpha");
  ASSERT_EQ(dev->open(kUserPin), ZEX_OK);
  EXPECT_FALSE(dev->existsObject());
  uint32_t size = 0;
  EXPECT_EQ(dev->getObjectSizeEx(size), ZEX_E_P11_NO_OBJECT);
  const auto data = pattern(300, 7);
  ASSERT_EQ(dev->writeObject(data.data(), 300), ZEX_OK);
  ASSERT_EQ(dev->writeObject(data.data(), 200), ZEX_OK);  // replaces
  ASSERT_EQ(dev->getObjectSizeEx(size), ZEX_OK);
  EXPECT_EQ(size, 200u);
  EXPECT_EQ(dev->cleanStorage(), ZEX_OK);
  auto other = makeDevice("alpha");
  ASSERT_EQ(other->open(kUserPin), ZEX_OK);
  EXPECT_FALSE(other->existsObject());
  EXPECT_EQ(other->getObjectSizeEx(size), ZEX_E_P11_NO_OBJECT);
}

TEST_F(TokenTest, ObjectIsPrivateAndNeedsTheOpenToken) {
  auto dev = makeDevice("alpha");
  const auto data = pattern(10, 1);
  EXPECT_EQ(dev->writeObject(data.data(), 10), ZEX_E_P11_NOT_OPEN);
  ASSERT_EQ(dev->open(kUserPin), ZEX_OK);
  ASSERT_EQ(dev->writeObject(data.data(), 10), ZEX_OK);
  dev->close();
  uint32_t size = 0;
  EXPECT_EQ(dev->getObjectSizeEx(size), ZEX_E_P11_NOT_OPEN);
  EXPECT_FALSE(dev->existsObject());
}

TEST_F(TokenTest, PinChangeTakesEffect) {
  auto dev = makeDevice("alpha");
  ASSERT_EQ(dev->asToken()->changePin("9999", "2222"), ZEX_E_WRONG_PIN);
  ASSERT_EQ(dev->asToken()->changePin(kUserPin, "2222"), ZEX_OK);
  dev->close();
  auto other = makeDevice("alpha");
  EXPECT_EQ(other->open(kUserPin), ZEX_E_WRONG_PIN);
  EXPECT_EQ(other->open("2222"), ZEX_OK);
}

TEST_F(TokenTest, TwoObjectsOnOneTokenKeepTheirLogins) {
  auto a = makeDevice("alpha");
  auto b = makeDevice("alpha");
  ASSERT_EQ(a->open(kUserPin), ZEX_OK);
  // The token does not check a PIN while logged in; the library does.
  EXPECT_EQ(b->open("9999"), ZEX_E_WRONG_PIN);
  ASSERT_EQ(b->open(kUserPin), ZEX_OK);
  b->close();
  // a is still logged in after b left.
  const auto data = pattern(50, 3);
  EXPECT_EQ(a->writeObject(data.data(), 50), ZEX_OK);
}

TEST_F(TokenTest, ThreadsSharingOneTokenObject) {
  auto dev = makeDevice("alpha");
  ASSERT_EQ(dev->open(kUserPin), ZEX_OK);
  dev->asToken()->ebableMTMode(true);
  std::atomic<int> failures{0};
  auto work = [&](uint8_t seed) {
    for (int i = 0; i < 8; ++i) {
      const auto data = pattern(1000, seed);
      if (dev->writeObject(data.data(), static_cast<uint32_t>(data.size())) != ZEX_OK) ++failures;
      uint32_t size = 0;
      if (dev->getObjectSizeEx(size) != ZEX_OK) ++failures;
      std::vector<uint8_t> back(size);
      if (dev->readObject(back.data(), size) != ZEX_OK) ++failures;
      // What was read is one whole image of either writer, never a mix.
      if (back != pattern(1000, 1) && back != pattern(1000, 2)) ++failures;
    }
  };
  std::thread t1(work, 1), t2(work, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(failures.load(), 0);
}

// Writes a data object of that label straight through SoftHSM2 with
// pkcs11-tool: public without login (as anyone may), else private with the
// application older versions gave their image.
bool toolWriteData(const zextest::SoftHsmStore& store, const std::string& label, const std::vector<uint8_t>& data,
                   bool isPrivate) {
  const std::string file = store.dir() + "/object.bin";
  FILE* f = fopen(file.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = fwrite(data.data(), 1, data.size(), f) == data.size();
  fclose(f);
  if (!written) return false;
  std::string cmd = zextest::SoftHsmStore::tool(kSoftHsm) + "--token-label alpha --write-object " + file +
                    " --type data --label '" + label + "'";
  if (isPrivate) cmd += std::string(" --login --pin ") + kUserPin + " --private --application-label ZeX509";
  std::string out;
  const bool ok = zextest::SoftHsmStore::run(cmd, &out) == 0;
  if (!ok) ADD_FAILURE() << out;
  return ok;
}

// How many data objects of that label the token holds, with login (private
// ones too) or without (public ones only).
int toolCountData(const std::string& label, bool login) {
  std::string out;
  zextest::SoftHsmStore::run(zextest::SoftHsmStore::tool(kSoftHsm) + "--token-label alpha --list-objects --type data" +
                                 (login ? std::string(" --login --pin ") + kUserPin : std::string()),
                             &out);
  int n = 0;
  const std::string mark = "'" + label + "'\n";
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1)) ++n;
  return n;
}

std::vector<uint8_t> readImage(const char* label) {
  auto dev = makeDevice(label);
  if (dev->open(kUserPin) != ZEX_OK) return {};
  uint32_t size = 0;
  if (dev->getObjectSizeEx(size) != ZEX_OK) return {};
  std::vector<uint8_t> back(size);
  if (dev->readObject(back.data(), size) != ZEX_OK) return {};
  return back;
}

// Objects anyone can create without the PIN are never taken for the image,
// and a save neither reuses nor needs them.
TEST_F(TokenTest, PublicObjectsUnderTheImageLabelsAreNeverRead) {
  const auto forged = pattern(700, 9);
  ASSERT_TRUE(toolWriteData(store_, "ZeX509 key container", forged, false));
  ASSERT_TRUE(toolWriteData(store_, "ZeX509 key container (pending)", forged, false));
  {
    auto dev = makeDevice("alpha");
    ASSERT_EQ(dev->open(kUserPin), ZEX_OK);
    EXPECT_FALSE(dev->existsObject());
    uint32_t size = 0;
    EXPECT_EQ(dev->getObjectSizeEx(size), ZEX_E_P11_NO_OBJECT);
    std::vector<uint8_t> back(forged.size());
    EXPECT_EQ(dev->readObject(back.data(), static_cast<uint32_t>(back.size())), ZEX_E_P11_NO_OBJECT);
    const auto data = pattern(300, 4);
    ASSERT_EQ(dev->writeObject(data.data(), static_cast<uint32_t>(data.size())), ZEX_OK);
  }
  EXPECT_EQ(readImage("alpha"), pattern(300, 4));
  // Without login only the forged objects show: the image is private.
  EXPECT_EQ(toolCountData("ZeX509 key container", false), 1);
  EXPECT_EQ(toolCountData("ZeX509 key container", true), 2);
}

// The token through the test module in front of SoftHSM2, which acts out a
// process stopped amid its object writes.
class StoppedWriteTest : public TokenTest {
 protected:
  void SetUp() override {
    TokenTest::SetUp();
    setenv("ZEX_TEST_NATIONAL_TARGET", P11GetModulePath(), 1);
    P11SetModulePath(ZE_NATIONAL_MODULE);
    ASSERT_EQ(P11InitializeByDefList(), ZEX_OK);
    void* h = dlopen(ZE_NATIONAL_MODULE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(h, nullptr);
    stopAfter_ = reinterpret_cast<ZeXTestTokenStopAfterFn>(dlsym(h, "ZeXTestTokenStopAfter"));
    dlclose(h);
    ASSERT_NE(stopAfter_, nullptr);
  }
  void TearDown() override {
    if (stopAfter_ != nullptr) stopAfter_(-1);
    TokenTest::TearDown();
    P11SetModulePath(nullptr);
  }
  ZeXTestTokenStopAfterFn stopAfter_ = nullptr;
};

// Stopped at each write of a save in turn, the token holds a whole image: the
// old one until the new one is complete, the new one after.
TEST_F(StoppedWriteTest, AStopAtAnyWriteOfASaveLeavesAWholeImage) {
  const auto before = pattern(2000, 1);
  const auto after = pattern(2500, 2);
  for (long writes = 0; writes < 4; ++writes) {
    SCOPED_TRACE(writes);
    {
      auto dev = makeDevice("alpha");
      ASSERT_EQ(dev->open(kUserPin), ZEX_OK);
      ASSERT_EQ(dev->writeObject(before.data(), static_cast<uint32_t>(before.size())), ZEX_OK);
      stopAfter_(writes);
      dev->writeObject(after.data(), static_cast<uint32_t>(after.size()));
      stopAfter_(-1);
    }
    // Once the new image is written it is the one read, older ones or not.
    EXPECT_EQ(readImage("alpha"), writes == 0 ? before : after);
  }
  // The finished saves left one image.
  EXPECT_EQ(toolCountData("ZeX509 key container", true), 1);
}

// Images as older versions left them load as they are: the load writes
// nothing (a stop at its first write changes nothing), and the next save
// replaces them.
TEST_F(StoppedWriteTest, ImagesOlderVersionsLeftLoadWithoutAWrite) {
  for (const char* label : {"ZeX509 key container", "ZeX509 key container (pending)"}) {
    SCOPED_TRACE(label);
    const auto old = pattern(1500, static_cast<uint8_t>(label[strlen(label) - 1]));
    ASSERT_TRUE(toolWriteData(store_, label, old, true));
    stopAfter_(0);
    EXPECT_EQ(readImage("alpha"), old);
    stopAfter_(-1);
    EXPECT_EQ(readImage("alpha"), old);
    const auto fresh = pattern(900, 5);
    {
      auto dev = makeDevice("alpha");
      ASSERT_EQ(dev->open(kUserPin), ZEX_OK);
      ASSERT_EQ(dev->writeObject(fresh.data(), static_cast<uint32_t>(fresh.size())), ZEX_OK);
    }
    EXPECT_EQ(readImage("alpha"), fresh);
    EXPECT_EQ(toolCountData("ZeX509 key container", true), 1);
    EXPECT_EQ(toolCountData("ZeX509 key container (pending)", true), 0);
    auto dev = makeDevice("alpha");
    ASSERT_EQ(dev->open(kUserPin), ZEX_OK);
    ASSERT_EQ(dev->cleanStorage(), ZEX_OK);
  }
}

// The token layer adds its media types through the core's device services,
// which the API library's start-up fills in: with the libraries started as a
// program starts them, the registry knows each type once a device is made.
TEST(TokenMedia, TypesReachTheRegistryThroughTheDeviceServices) {
  struct Case {
    char devChar;
    tagTZeXCFSMediatype type;
    const char* prefix;
    const char* caption;
  };
  const Case cases[] = {
      {ZEX_DEV_ACTIVE, ZEX_MEDIA_ACTIVE_TOKEN, "P11", "Активный PKCS#11-токен"},
      {ZEX_DEV_PASSIVE, ZEX_MEDIA_PASSIVE_TOKEN, "P1P", "Пассивный PKCS#11-токен"},
      {ZEX_DEV_HSM, ZEX_MEDIA_HSM_TOKEN, "HSM", "НSM-токен"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto dev = makeDevice("alpha", c.devChar);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(ZeX_GetTokenPfx(c.type, false), TCString(c.prefix));
    EXPECT_EQ(ZeX_GetTMediaCaption(c.type), TCString(c.caption));
  }
  // Made again, no type is registered twice.
  auto again = makeDevice("alpha");
  const TCMediaDescriptor* d = ZeX_GetTMediaDescriptor("P11");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->mediaType, ZEX_MEDIA_ACTIVE_TOKEN);
}

}  // namespace
