// JSON parameter checker: descriptions read and refused, parameter strings
// checked against them, and the bounded copies of captions, defaults and lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zelrtl2/log.h"
#include "zex/ZeXParsChecker.h"

namespace {

// Each test starts with builtIn_ loaded from the built-in description. The log handler is swapped
// for a silent one, since refused descriptions are logged, and the old handler is put back
// afterwards.
class ParsChecker : public ::testing::Test {
 protected:
  static void quiet(ZLogLevel, uint32_t, const char*) {}
  void SetUp() override {
    saved_ = csSetQV_HLogOutFunc(quiet);
    ASSERT_EQ(builtIn_.initFromDescription(TCString(), 0), ZEX_W_BUILTIN_PARAM_DESCR);
  }
  void TearDown() override { csSetQV_HLogOutFunc(saved_); }

  TCJSAPIParsChecker builtIn_;
  QV_HLogOutFunc saved_ = nullptr;
};

// Two mandatory and two optional parameters. The lifetime is a quoted number and the flags are
// "no", "Y" and "yes", so the reader's conversions are exercised too; COMMON_NAME leaves its flag
// out and must come out mandatory. Unlike the built-in description, this one makes the region
// mandatory, which the city cases need.
const char kOwn[] =
    "{\"pf_Own\": {\"caption\": \"Власний\", \"id\": 7, \"startKeysLifeDays\": \"30\", \"fields\": ["
    "{\"name\": \"COMMON_NAME\", \"caption\": \"Ім'я\"},"
    "{\"name\": \"STATE_OR_PROVINCE_NAME\", \"caption\": \"Область\", \"optional\": \"no\"},"
    "{\"name\": \"LOCALITY_NAME\", \"caption\": \"Місто\", \"default\": \"Київ\", \"optional\": \"Y\"},"
    "{\"name\": \"MAIL\", \"caption\": \"Пошта\", \"optional\": \"yes\"}]}}";

}  // namespace

TEST_F(ParsChecker, DescriptionsReadAndRefused) {
  TCJSAPIParsChecker c;
  ASSERT_EQ(c.initFromDescription(TCString(kOwn), 7), ZEX_OK);
  // The 7 comes from the argument, not from the "id" in the text.
  EXPECT_EQ(c.profileID(), 7);
  EXPECT_EQ(c.name(), "pf_Own");
  EXPECT_EQ(c.caption(), "Власний");
  EXPECT_EQ(c.skLifeDays(), 30);
  ASSERT_EQ(c.count(), 4);
  EXPECT_FALSE(c.at(0)->optional());
  EXPECT_FALSE(c.at(1)->optional());
  EXPECT_TRUE(c.at(2)->optional());
  EXPECT_EQ(c.byName(TCString("locality_name"))->defValue(), "Київ");
  // A name missing from the description must count as optional, or unknown items with empty values
  // would be refused.
  EXPECT_TRUE(c.isParamOptional(TCString("NOT_DESCRIBED")));

  TCJSAPIParsChecker d;
  ASSERT_EQ(d.initFromDescription(TCString(), 0), ZEX_W_BUILTIN_PARAM_DESCR);
  EXPECT_EQ(d.name(), "pf_Default");
  EXPECT_EQ(d.caption(), "По-умолчанию");
  EXPECT_EQ(d.skLifeDays(), 14);
  // This count and the index of CARD_ID in the list test have to change together with the built-in
  // field table.
  ASSERT_EQ(d.count(), 17);
  EXPECT_EQ(d.byName(TCString("COUNTRY_NAME"))->defValue(), "ua");

  struct Bad {
    const char* json;
    int keptParams;  // parameters read before the fault
  } bad[] = {
      {"{\"a\": {\"fields\": [}", 0},                   // not JSON
      {"{}", 0},                                          // empty top level
      {"{\"a\": {\"caption\": \"x\"}}", 0},             // no fields
      {"{\"a\": {\"fields\": [{\"name\": \"X\"}, {\"caption\": \"no name\"}]}}", 1},
      {"{\"a\": {\"fields\": [{\"name\": \"X\"}]}} trailing", 0},
  };
  // A new checker for each row, so that -1 shows the refused description never became the selected
  // profile. The last row shows that text after the closing brace is refused as well.
  for (const Bad& b : bad) {
    TCJSAPIParsChecker e;
    EXPECT_EQ(e.initFromDescription(TCString(b.json), 3), ZEX_E_PARSE) << b.json;
    EXPECT_EQ(e.profileID(), -1) << b.json;
    EXPECT_EQ(e.count(), b.keptParams) << b.json;
  }
  // Clearing a loaded checker must bring it back to the state of a new one.
  c.clear();
  EXPECT_EQ(c.profileID(), -1);
  EXPECT_EQ(c.count(), 0);
}

// Each row gives a checker, a string, the expected status and the text expected in the error
// buffer. The region rows use own, because the region is optional in the built-in description and
// its absence would prove nothing there.
TEST_F(ParsChecker, ParameterStrings) {
  TCJSAPIParsChecker& d = builtIn_;
  TCJSAPIParsChecker own;
  ASSERT_EQ(own.initFromDescription(TCString(kOwn), 7), ZEX_OK);
  struct Case {
    TCJSAPIParsChecker* checker;
    const char* params;
    ZEXSTATUS status;
    const char* err;
  } cases[] = {
      {&d, "COMMON_NAME=А;COUNTRY_NAME=UA", ZEX_OK, ""},
      {&d, "COMMON_NAME=А\nCOUNTRY_NAME=UA;;\n", ZEX_OK, ""},
      {&d, "COMMON_NAME=А", ZEX_E_MISSING_PARAM, "COUNTRY_NAME"},
      {&d, "COUNTRY_NAME=", ZEX_E_MISSING_PARAM, "COUNTRY_NAME"},
      {&d, "country_name=ua", ZEX_OK, ""},  // names match without regard to case
      {&d, "=x", ZEX_E_BAD_STRUCTURE, "=x"},
      {&d, "COUNTRY_NAME=UA;FOO=", ZEX_OK, ""},  // names not described pass
      {&d, "COUNTRY_NAME=UA;COMMON_NAME=", ZEX_OK, ""},  // optional may be empty
      {&own, "COMMON_NAME=Іван;STATE_OR_PROVINCE_NAME=Одеська", ZEX_OK, ""},
      {&own, "COMMON_NAME=Іван", ZEX_E_MISSING_PARAM, "STATE_OR_PROVINCE_NAME"},
      // A city whose subject needs no region: the region may be missing or empty.
      {&own, "COMMON_NAME=Іван;LOCALITY_NAME=Київ", ZEX_OK, ""},
      {&own, "COMMON_NAME=Іван;LOCALITY_NAME=Київ;STATE_OR_PROVINCE_NAME=", ZEX_OK, ""},
      {&own, "COMMON_NAME=Іван;LOCALITY_NAME=Львів", ZEX_E_MISSING_PARAM, "STATE_OR_PROVINCE_NAME"},
      {&own, "STATE_OR_PROVINCE_NAME=Одеська;COMMON_NAME=", ZEX_E_MISSING_PARAM, "COMMON_NAME"},
  };
  for (const Case& c : cases) {
    char err[64];
    // Filled with a pattern and terminated by hand, so a failing check that writes no error text
    // shows up as a mismatch instead of matching leftovers from an earlier row.
    std::memset(err, 'x', sizeof err);
    err[sizeof err - 1] = 0;
    EXPECT_EQ(c.checker->checkParamString(c.params, err, sizeof err), c.status) << c.params;
    if (c.status != ZEX_OK) {
      EXPECT_STREQ(err, c.err) << c.params;
    }
  }
  // Without an error buffer a missing parameter is logged, the status the same.
  EXPECT_EQ(d.checkParamString("COMMON_NAME=А", nullptr, 0), ZEX_E_MISSING_PARAM);
  // The error text is cut to the buffer, never past it; a size of 0 writes nothing.
  char small[5] = {'#', '#', '#', '#', '#'};
  // The array has five bytes but only four are declared: three letters and the zero fit, and the
  // fifth byte guards against a write past the end.
  EXPECT_EQ(d.checkParamString("COMMON_NAME=А", small, 4), ZEX_E_MISSING_PARAM);
  EXPECT_STREQ(small, "COU");
  EXPECT_EQ(small[4], '#');
  char none = '#';
  // The pointer is valid but the size is 0, so even the terminating zero must not be written.
  EXPECT_EQ(d.checkParamString("=long item text", &none, 0), ZEX_E_BAD_STRUCTURE);
  EXPECT_EQ(none, '#');
  TCJSAPIParsChecker empty;
  EXPECT_EQ(empty.checkParamString("COUNTRY_NAME=UA", nullptr, 0), ZEX_E_NOT_INITIALIZED);
}

TEST_F(ParsChecker, ListsCaptionsDefaultsAndInfo) {
  TCJSAPIParsChecker& d = builtIn_;
  unsigned size = 0;
  // A null buffer asks how much room the list needs.
  ASSERT_EQ(d.getParameterList(nullptr, &size, ZEX_PLIST_MANDATORY, ';'), ZEX_OK);
  EXPECT_EQ(size, 13u);  // "COUNTRY_NAME" and its zero
  char buf[512];
  // The size goes in as the buffer's capacity and comes back as the text's length without the
  // zero, so it has to be set again before each call.
  size = sizeof buf;
  ASSERT_EQ(d.getParameterList(buf, &size, ZEX_PLIST_MANDATORY, ';'), ZEX_OK);
  EXPECT_STREQ(buf, "COUNTRY_NAME");
  EXPECT_EQ(size, 12u);
  size = sizeof buf;
  ASSERT_EQ(d.getParameterList(buf, &size, ZEX_PLIST_MANDATORY | ZEX_PLIST_OPTIONAL, ','), ZEX_OK);
  TCStringList all;
  all.assignText(buf, ",");
  EXPECT_EQ(all.count(), 17);
  EXPECT_STREQ(all.c_str(16), "CARD_ID");
  // Five bytes hold four letters and the zero. The size stays 5 and does not report how much was
  // needed.
  size = 5;
  EXPECT_EQ(d.getParameterList(buf, &size, ZEX_PLIST_MANDATORY, ';'), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_STREQ(buf, "COUN");
  EXPECT_EQ(size, 5u);
  // With no capacity, both the initial clearing and the cut copy have to leave the buffer alone.
  size = 0;
  buf[0] = '#';
  EXPECT_EQ(d.getParameterList(buf, &size, ZEX_PLIST_MANDATORY, ';'), ZEX_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(buf[0], '#');
  // With neither a buffer nor a size there is nowhere to put an answer.
  EXPECT_EQ(d.getParameterList(nullptr, nullptr, ZEX_PLIST_MANDATORY, ';'), ZEX_E_MISSING_PARAM);

  // Captions and defaults; a cut never splits a Cyrillic letter.
  ASSERT_EQ(d.getParameterCaption(buf, sizeof buf, "surname"), ZEX_OK);
  EXPECT_STREQ(buf, "Фамилия");
  ASSERT_EQ(d.getParameterCaption(buf, 6, "SURNAME"), ZEX_OK);
  EXPECT_STREQ(buf, "Фа");  // 5 bytes hold two letters and half a third
  EXPECT_EQ(d.getParameterCaption(buf, sizeof buf, "NOPE"), ZEX_E_BAD_OBJECT_TYPE);
  // The buffer is emptied before the name is looked up, so the previous caption doesn't survive a
  // failed call.
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(d.getParameterDefValue(buf, sizeof buf, "COUNTRY_NAME"), ZEX_OK);
  EXPECT_STREQ(buf, "ua");
  EXPECT_EQ(d.getParameterDefValue(buf, sizeof buf, "SURNAME"), ZEX_E_MISSING_PARAM);
  char one = '#';
  // The status tells that a default exists, not that it was copied: a cut or skipped copy still
  // gives ZEX_OK.
  EXPECT_EQ(d.getParameterDefValue(&one, 0, "COUNTRY_NAME"), ZEX_OK);
  EXPECT_EQ(one, '#');

  TZeXParameterInfo info;
  // The pattern makes visible which members the call writes and which it leaves to the caller.
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(d.getParameterInfo(&info, "COUNTRY_NAME"), ZEX_OK);
  EXPECT_EQ(info.reserved, 0x5A5A5A5Au);  // the caller's word
  EXPECT_EQ(info.flags, 0u);
  EXPECT_STREQ(info.caption, "Страна");
  EXPECT_STREQ(info.defValue, "ua");
  EXPECT_EQ(info.zero, 0);
  ASSERT_EQ(d.getParameterInfo(&info, "MAIL"), ZEX_OK);
  EXPECT_EQ(info.flags, ZEX_PARAM_OPTIONAL);
  // MAIL has no default. Here that is an empty string with ZEX_OK, whereas getParameterDefValue
  // answers ZEX_E_MISSING_PARAM for the same case.
  EXPECT_STREQ(info.defValue, "");
  std::memset(&info, 0x5A, sizeof info);
  EXPECT_EQ(d.getParameterInfo(&info, "NOPE"), ZEX_E_BAD_OBJECT_TYPE);
  EXPECT_EQ(info.flags, 0x5A5A5A5Au);  // untouched

  // A long caption is cut at 128 bytes on a letter's boundary.
  TCJSAPIParsChecker longOne;
  // One hundred letters of two bytes each make 200 bytes, more than the caption array holds.
  std::string caption;
  for (int i = 0; i < 100; ++i) caption += "Ж";
  const std::string json = "{\"p\": {\"fields\": [{\"name\": \"X\", \"caption\": \"" + caption + "\"}]}}";
  ASSERT_EQ(longOne.initFromDescription(TCString(json.c_str()), 1), ZEX_OK);
  ASSERT_EQ(longOne.getParameterInfo(&info, "X"), ZEX_OK);
  EXPECT_EQ(strlen(info.caption), 128u);

  // A checker that was never loaded still empties the caption buffer before it refuses.
  TCJSAPIParsChecker empty;
  buf[0] = '#';
  EXPECT_EQ(empty.getParameterCaption(buf, sizeof buf, "X"), ZEX_E_NOT_INITIALIZED);
  EXPECT_EQ(buf[0], 0);
  size = sizeof buf;
  EXPECT_EQ(empty.getParameterList(buf, &size, 3, ';'), ZEX_E_NOT_INITIALIZED);
  EXPECT_EQ(empty.getParameterInfo(&info, "X"), ZEX_E_NOT_INITIALIZED);
}
