// Slots, the slot directory, token sessions and token contents over SoftHSM2 tokens, checked
// against what softhsm2-util and pkcs11-tool see.
#include <gtest/gtest.h>

#include <string>

#include "SoftHsmToken.h"
#include "p11vault/P11Slots.h"
#include "p11vault/p11vault.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509List.h"

namespace {

using zextest::kSoPin;
using zextest::kUserPin;
using zextest::SoftHsmStore;

// The returned command ends with a space, so callers append options directly. The module path is
// read at each call, so the outside tool loads the same PKCS#11 module as the library under test.
std::string tool() { return SoftHsmStore::tool(P11GetModulePath()); }
bool havePkcs11Tool() { return SoftHsmStore::havePkcs11Tool(); }
std::string showSlots() { return SoftHsmStore::showSlots(); }
// Gives an empty string when softhsm2-util lists no such label. The search includes the space
// after the label, so "alpha" does not match a longer label that begins with it.
std::string serialOf(const std::string& label) { return SoftHsmStore::serialOf(label); }

// store_ is built before SetUp runs and destroyed after TearDown. SOFTHSM2_CONF therefore names
// this test's own folder before the module starts, and the module is shut down before the folder
// is removed.
class SlotsTest : public ::testing::Test {
 protected:
  void SetUp() override { P11SetModulePath(nullptr); }
  void TearDown() override {
    // Cleared here as well as in the test that sets it: a failed ASSERT leaves the test body
    // early, and the hook would then alter the token information read by later tests.
    P11SetTokenInfoHook(nullptr);
    P11Deinitialize();
  }
  SoftHsmStore store_;
};

TEST_F(SlotsTest, DirectoryListsTokensAndWithOption18TheEmptySlot) {
  ASSERT_TRUE(store_.initToken("alpha"));
  ASSERT_TRUE(store_.initToken("beta"));
  auto storage = createP11TokenStorage(ZEX_MEDIA_ACTIVE_TOKEN);
  ASSERT_NE(storage, nullptr);

  TCP11Slots& plain = storage->directory();
  ASSERT_EQ(plain.count(), 2);
  // With the option off only the two initialised tokens are listed, so there is no empty slot to
  // find.
  EXPECT_EQ(plain.findEmpty(), nullptr);
  for (int i = 0; i < plain.count(); ++i) {
    const TCP11Slot* s = plain.at(i);
    EXPECT_TRUE(s->isInitialized());
    EXPECT_EQ(std::string(s->getSerial().c_str()), serialOf(s->getLabel().c_str())) << s->getLabel().c_str();
    EXPECT_EQ(s->tokenName(), s->getLabel());
    EXPECT_EQ(s->mediaType(), ZEX_MEDIA_ACTIVE_TOKEN);
  }

  // An option number the storage does not know is refused with false.
  EXPECT_FALSE(storage->setOption(17, 1));
  EXPECT_TRUE(storage->setOption(P11_OPTION_EMPTY_SLOTS, 1));
  EXPECT_EQ(storage->getOption(P11_OPTION_EMPTY_SLOTS), 1);
  TCP11Slots& all = storage->directory();
  // Two tokens plus the one uninitialised slot that SoftHSM2 keeps free for the next token.
  ASSERT_EQ(all.count(), 3);
  TCP11Slot* empty = all.findEmpty();
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->isInitialized());
  EXPECT_TRUE(empty->getSerial().isEmpty() || empty->getLabel().isEmpty());
  EXPECT_NE(all.findBySerial(plain.at(0)->getSerial().c_str()), nullptr);
  EXPECT_EQ(all.findBySerial(""), nullptr);
}

// Initialising the empty slot: the new label, the user PIN and the administrator PIN are what
// the outside tools see afterwards.
TEST_F(SlotsTest, InitialiseEmptySlotThenSetUserPinAsAdministrator) {
  ASSERT_TRUE(store_.initToken("alpha"));
  TCP11Slots dir;
  // The second argument asks for uninitialised slots too; without it findEmpty() would have
  // nothing to return.
  ASSERT_EQ(dir.load(ZEX_MEDIA_HSM_TOKEN, true), ZEX_OK);
  TCP11Slot* empty = dir.findEmpty();
  ASSERT_NE(empty, nullptr);
  {
    // The inner block ends the token object's life before the outside tools look at the token.
    TCP11Token token;
    ASSERT_EQ(token.initToken(*empty, "11223344", "Новий токен"), ZEX_OK) << empty->errorText().c_str();
    // initToken() refreshes the slot object it was given, so the pointer named empty now describes
    // an initialised token with a label and a serial number.
    EXPECT_TRUE(empty->isInitialized());
    EXPECT_EQ(std::string(empty->getLabel().c_str()), "Новий токен");
    EXPECT_FALSE(empty->getSerial().isEmpty());
    // PKCS#11 lets C_InitPIN run only in a read-write session logged in as the security officer,
    // hence the order: session, administrator login, then the user PIN.
    ASSERT_EQ(token.startSession(*empty, true), ZEX_OK);
    ASSERT_EQ(token.login("11223344", true), ZEX_OK);
    ASSERT_EQ(token.setUserPin("55667788"), ZEX_OK);
  }
  EXPECT_NE(showSlots().find("Новий токен"), std::string::npos);
  // The skip comes after the checks that need only softhsm2-util, so those still run where
  // pkcs11-tool is not installed.
  if (!havePkcs11Tool()) GTEST_SKIP() << "pkcs11-tool (opensc) is missing";
  const std::string module = P11GetModulePath();
  EXPECT_TRUE(SoftHsmStore::userLoginWorks(module, "Новий токен", "55667788"));
  EXPECT_FALSE(SoftHsmStore::userLoginWorks(module, "Новий токен", "11111111"));
  // The user PIN must not pass as the administrator's. soLoginWorks() sets the user PIN when its
  // login succeeds, so it is handed the current one, 55667788, and changes nothing.
  EXPECT_FALSE(SoftHsmStore::soLoginWorks(module, "Новий токен", "55667788", "55667788"));
  EXPECT_TRUE(SoftHsmStore::soLoginWorks(module, "Новий токен", "11223344", "55667788"));
}

// A long label is cut at a character inside the token's 32 bytes.
TEST_F(SlotsTest, LongLabelIsCutAtACharacter) {
  TCP11Slots dir;
  ASSERT_EQ(dir.load(ZEX_MEDIA_HSM_TOKEN, true), ZEX_OK);
  TCP11Slot* empty = dir.findEmpty();
  ASSERT_NE(empty, nullptr);
  TCP11Token token;
  const std::string label = "ЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖЖ";  // 40 bytes
  ASSERT_EQ(token.initToken(*empty, kSoPin, label.c_str()), ZEX_OK) << empty->errorText().c_str();
  // Each letter takes two bytes in UTF-8, so the 32 bytes kept are 16 whole letters of the 20.
  // substr() counts bytes here, not letters.
  EXPECT_EQ(std::string(empty->getLabel().c_str()), label.substr(0, 32));
}

// Failures keep the token as it was and leave the PKCS#11 answer's name in the slot.
TEST_F(SlotsTest, FailuresCarryTheAnswerInTheSlot) {
  ASSERT_TRUE(store_.initToken("alpha"));
  TCP11Slots dir;
  ASSERT_EQ(dir.load(ZEX_MEDIA_HSM_TOKEN, false), ZEX_OK);
  ASSERT_EQ(dir.count(), 1);
  TCP11Slot& slot = *dir.at(0);

  TCP11Token token;
  // A token that is already initialised accepts C_InitToken only with its present administrator
  // PIN, so this attempt must not rename it to "other".
  EXPECT_NE(token.initToken(slot, "00000000", "other"), ZEX_OK);
  EXPECT_NE(strstr(slot.errorText().c_str(), "C_InitToken: CKR_PIN_INCORRECT"), nullptr) << slot.errorText().c_str();
  EXPECT_NE(token.initToken(slot, "", "other"), ZEX_OK);
  EXPECT_NE(token.setUserPin("1234"), ZEX_OK);  // no session
  ASSERT_EQ(token.startSession(slot, true), ZEX_OK);
  // Login reports a wrong PIN by a status of its own, while the slot's text keeps the PKCS#11
  // function and answer.
  EXPECT_EQ(token.login("00000000", true), ZEX_E_WRONG_PIN);
  EXPECT_NE(strstr(slot.errorText().c_str(), "C_Login: CKR_PIN_INCORRECT"), nullptr) << slot.errorText().c_str();
  // The user PIN is set only by the logged-in administrator.
  EXPECT_NE(token.setUserPin("1234"), ZEX_OK);
  EXPECT_NE(strstr(slot.errorText().c_str(), "C_InitPIN"), nullptr);
  // The failed administrator login left nobody logged in, so the user can log in on the same
  // session. Being logged in is still not enough for setUserPin(): it has to be the administrator.
  ASSERT_EQ(token.login(kUserPin, false), ZEX_OK);
  EXPECT_NE(token.setUserPin("1234"), ZEX_OK);
  token.closeSession();
  EXPECT_EQ(std::string(slot.getLabel().c_str()), "alpha");
  EXPECT_NE(showSlots().find("alpha"), std::string::npos);

  TCP11Slot nowhere;
  // No serial number is given, so there is nothing to search by once the slot number proves wrong,
  // and the error names the call that failed.
  EXPECT_NE(nowhere.initSlot(0, 0x7654321), ZEX_OK);
  EXPECT_NE(strstr(nowhere.errorText().c_str(), "C_GetTokenInfo"), nullptr);
}

// A slot number that no longer holds the token is followed by the serial number: SoftHSM2
// gives an initialised token a slot of its own from the next start on.
TEST_F(SlotsTest, TokenIsFollowedByItsSerialNumber) {
  TCP11Slots dir;
  ASSERT_EQ(dir.load(ZEX_MEDIA_HSM_TOKEN, true), ZEX_OK);
  TCP11Slot* empty = dir.findEmpty();
  ASSERT_NE(empty, nullptr);
  // Taken before initialisation, because this is the number that may be out of date after the
  // restart.
  const unsigned long before = empty->slotID();
  TCP11Token token;
  ASSERT_EQ(token.initToken(*empty, kSoPin, "moved"), ZEX_OK);
  token.closeSession();
  const TCString serial = empty->getSerial();
  // Ends the module's run; SoftHSM2 renumbers the slot only when it starts again, which the
  // initSlot() below brings about without a separate call.
  P11Deinitialize();

  TCP11Slot again;
  ASSERT_EQ(again.initSlot(ZEX_MEDIA_HSM_TOKEN, before, serial.c_str()), ZEX_OK) << again.errorText().c_str();
  EXPECT_EQ(std::string(again.getLabel().c_str()), "moved");
  EXPECT_EQ(again.getSerial(), serial);
  TCP11Slot byWrongNumber;
  ASSERT_EQ(byWrongNumber.initSlot(ZEX_MEDIA_HSM_TOKEN, 0x7654321, serial.c_str()), ZEX_OK);
  // slotID() reports where the token was found, not the number asked for.
  EXPECT_EQ(byWrongNumber.slotID(), again.slotID());
  TCP11Slot unknown;
  // The serial number decides: a slot number does not make up for one that no token has.
  EXPECT_NE(unknown.initSlot(ZEX_MEDIA_HSM_TOKEN, before, "0000000000000000"), ZEX_OK);
}

TEST_F(SlotsTest, TokenInformationSeamAndClosingAllSessions) {
  ASSERT_TRUE(store_.initToken("alpha"));
  TCP11Slots dir;
  ASSERT_EQ(dir.load(ZEX_MEDIA_HSM_TOKEN, false), ZEX_OK);
  ASSERT_EQ(dir.count(), 1);
  TCP11Slot& slot = *dir.at(0);
  EXPECT_EQ(slot.tokenInfo().flags & P11_TOKEN_USER_PIN_LOCKED, 0u);
  // The hook adds the flag to what the token reported, so a locked PIN can be acted out without
  // locking the real token.
  P11SetTokenInfoHook([](unsigned long, TCP11TokenInfo& info) { info.flags |= P11_TOKEN_USER_PIN_LOCKED; });
  // The flag appears in tokenInfo() after the information is read again with the hook in place.
  ASSERT_EQ(slot.getTokenInfo(), ZEX_OK);
  EXPECT_NE(slot.tokenInfo().flags & P11_TOKEN_USER_PIN_LOCKED, 0u);
  P11SetTokenInfoHook(nullptr);

  TCP11Token token;
  ASSERT_EQ(token.startSession(slot, false), ZEX_OK);
  // Closes the sessions through the slot, behind the back of the token object that opened one. The
  // PIN used next is the right one, so the login can fail only for want of a session.
  ASSERT_EQ(slot.closeAllSession(), ZEX_OK);
  EXPECT_NE(token.login(kUserPin, false), ZEX_OK);  // its session is gone
}

TEST_F(SlotsTest, EmptinessSeesKeysMadeByPkcs11Tool) {
  if (!havePkcs11Tool()) GTEST_SKIP() << "pkcs11-tool (opensc) is missing";
  ASSERT_TRUE(store_.initToken("alpha"));
  ASSERT_TRUE(store_.initToken("beta"));
  // Only beta gets a key pair, and its id 0A1B is what isTokenEmpty() has to hand back below;
  // alpha stays empty.
  ASSERT_EQ(SoftHsmStore::run(tool() + "--token-label beta --login --pin " + kUserPin +
                              " --keypairgen --key-type EC:prime256v1 --id 0A1B --label k"),
            0);
  // A marker value: it shows that the id is left untouched when the token holds no keys.
  TCString id = "unchanged";
  EXPECT_EQ(isTokenEmpty("alpha", &id), ZEX_OK);
  EXPECT_EQ(std::string(id.c_str()), "unchanged");
  EXPECT_EQ(isTokenEmpty("beta", &id), ZEX_W_P11_KEYS_PRESENT);
  EXPECT_EQ(std::string(id.c_str()), "0A1B");
  EXPECT_EQ(isTokenEmpty("beta"), ZEX_W_P11_KEYS_PRESENT);
  EXPECT_TRUE(zexFailed(isTokenEmpty("gamma")));
}

// The owner's certificate comes first whatever order the token keeps them in.
TEST_F(SlotsTest, CertificatesOfATokenOwnerFirst) {
  if (!havePkcs11Tool()) GTEST_SKIP() << "pkcs11-tool (opensc) is missing";
  ASSERT_TRUE(store_.initToken("alpha"));
  ASSERT_TRUE(store_.initToken("beta"));
  const std::string dir = std::string(ZE_SHARED_DIR) + "/vectors/samples/";
  // The root is written first, so a chain that merely followed the order of writing would start
  // with the wrong certificate.
  for (const char* f : {"testpki-root.cer", "testpki-userfiz.cer"})
    ASSERT_EQ(SoftHsmStore::run(tool() + "--token-label beta --login --pin " + kUserPin + " --write-object " + dir + f +
                                " --type cert --label " + f),
              0);
  TCXCertsChain none;
  // A token without certificates is a success with an empty chain, unlike a label that no token
  // has, which fails at the end of this test.
  EXPECT_EQ(loadTokenCerts("alpha", none), ZEX_OK);
  EXPECT_EQ(none.count(), 0);
  EXPECT_EQ(none.getFirst(), nullptr);

  TCXCertsChain chain;
  ASSERT_EQ(loadTokenCerts("beta", chain), ZEX_OK);
  ASSERT_EQ(chain.count(), 2);
  TZeX509 user;
  // The same certificate read from its file gives the key identifier to expect, independently of
  // the token.
  ASSERT_TRUE(user.read((dir + "testpki-userfiz.cer").c_str()));
  ASSERT_NE(chain.getFirst(), nullptr);
  EXPECT_EQ(chain.getFirst()->getKeyIDStr(), user.getKeyIDStr());
  EXPECT_TRUE(chain.at(1)->isSelfIssued());
  EXPECT_TRUE(zexFailed(loadTokenCerts("gamma", chain)));
}

}  // namespace
