// The token object over a SoftHSM2 token: login, the container object, and
// (with a second object, a second session) what reached the token.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SoftHsmToken.h"
#include "p11vault/p11vault.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXDevToken.h"

namespace {

using zextest::kUserPin;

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
