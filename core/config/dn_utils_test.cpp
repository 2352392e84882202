// Editable entries: the name form, values of every type, typed access with masks,
// one-line forms, lists and the check of mandatory entries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "zex/dn_utils.h"
#include "zex/fbox.h"

namespace {

// A null value leaves the entry as newEntry made it, while "" still goes through setValue, so
// entries that serve only as name patterns are added without a value. The returned pointer lets a
// test adjust the entry after insertion.
TCXEditsEntry* add(TCXEditsList& list, const char* text, const char* value = nullptr) {
  TCXEditsEntry* e = list.newEntry(text);
  if (value != nullptr) e->setValue(value);
  list.insert(e);
  return e;
}

}  // namespace

// The part after '?' holds marks and a type name: '~' makes the entry optional, '#' disables it.
// The second row shows that the two marks are not symmetric: a form without '~' clears
// XEF_OPTIONAL, but one without '#' leaves XEF_DISABLED set. Without a '?' the flags are not
// touched, and an unknown type name gives xvtUndef.
TEST(EditsEntry, NameFormGivesNameTypeAndFlags) {
  struct Case {
    const char* text;
    int flagsBefore;
    const char* name;
    TCEditsEntryType type;
    int flagsAfter;
  } cases[] = {
      {"CN?~#str", 0, "CN", xvtString, XEF_OPTIONAL | XEF_DISABLED},
      {"CN?str", XEF_OPTIONAL | XEF_DISABLED, "CN", xvtString, XEF_DISABLED},
      {"CN", XEF_OPTIONAL | XEF_DISABLED, "CN", xvtUndef, XEF_OPTIONAL | XEF_DISABLED},
      {"x?bogus", 0, "x", xvtUndef, 0},
      {"d?DateTime", 0, "d", xvtDateTime, 0},
      {"s?~SEQ", 0, "s", xvtSequence, XEF_OPTIONAL},
  };
  for (const auto& c : cases) {
    TCXEditsEntry e;
    // The flags are loaded first because setName edits the word already there; set afterwards,
    // they would overwrite its result.
    e.setFlagsWord(c.flagsBefore);
    e.setName(c.text);
    EXPECT_EQ(e, TCString(c.name)) << c.text;
    EXPECT_EQ(e.getValueType(), c.type) << c.text;
    EXPECT_EQ(e.flags(), c.flagsAfter) << c.text;
  }
  // 1500 characters are cut to 1023 with and without a type suffix, so a long name is shortened,
  // not refused.
  const std::string longName(1500, 'n');
  EXPECT_EQ(TCXEditsEntry((longName + "?str").c_str()).length(), 1023);
  EXPECT_EQ(TCXEditsEntry(longName.c_str()).length(), 1023);

  // 42 lies outside the enumeration and gets the same text as xvtUndef, so a bad type still yields
  // a printable name.
  EXPECT_STREQ(xvtByType(static_cast<TCEditsEntryType>(42)), "undef");
  EXPECT_STREQ(xvtByType(xvtUndef), "undef");
  EXPECT_STREQ(xvtByType(xvtBinFile), "binFile");
  EXPECT_EQ(xvtByName("DateTime"), xvtDateTime);
  EXPECT_EQ(xvtByName("nset"), xvtNumSet);
  EXPECT_EQ(xvtByName("undef"), xvtUndef);
}

TEST(EditsEntry, EmptinessNegationAndLabels) {
  TCXEditsEntry untyped("a"), none("b?none"), str("c?str"), opt("d?~str"), boolean("e?bool");
  // With all flags cleared, the true result below can come only from the undefined type, not from
  // XEF_OPTIONAL.
  untyped.setFlagsWord(0);
  EXPECT_TRUE(untyped.canEmpty());
  EXPECT_TRUE(none.canEmpty());
  EXPECT_FALSE(str.canEmpty());
  EXPECT_TRUE(opt.canEmpty());
  EXPECT_EQ(str.longName_nf(), TCString("*")) << "the base entry has no long name";
  // Both entries get the same flag, yet only the string can be negated: the type has a say as well
  // as XEF_CANNEGATIVE.
  str.setFlags(true, XEF_CANNEGATIVE);
  boolean.setFlags(true, XEF_CANNEGATIVE);
  EXPECT_TRUE(str.canBeNegative());
  EXPECT_FALSE(boolean.canBeNegative());
}

TEST(EditsEntry, SetsAndSequencesKeepTheirMembersAsSubEntries) {
  TCXEditsEntry set("members?set");
  // Commas, semicolons and spaces all separate members, and the ", " pair yields no empty member
  // between them, hence three. The value is rebuilt from the members on reading, so it comes back
  // as "CN,O,street" and not as it was typed.
  set.setValue("cn, o;street");
  ASSERT_NE(set.subEntries(), nullptr);
  ASSERT_EQ(set.subEntries()->count(), 3);
  EXPECT_EQ(*set.subEntries()->at(0), TCString("CN"));
  EXPECT_EQ(*set.subEntries()->at(2), TCString("street"));
  EXPECT_EQ(set.getValue(), TCString("CN,O,street"));
  EXPECT_FALSE(set.isSimple());

  // A sequence has no text of its own: getValue writes name:value for each member and joins them
  // with '|'.
  TCXEditsEntry seq("fields?seq");
  add(*seq.getSubEntries(), "a", "1");
  add(*seq.getSubEntries(), "b", "2");
  EXPECT_EQ(seq.getValue(), TCString("a:1|b:2"));

  TCXEditsEntry copy(seq);
  EXPECT_TRUE(copy.equal(seq));
  // The change is made in the copy alone. If copies shared their members, it would reach both
  // sides and equal would still return true.
  copy.subEntries()->at(1)->setValue("3");
  EXPECT_FALSE(copy.equal(seq));
  TCXEditsEntry simple("fields?seq");
  EXPECT_FALSE(simple.equal(seq)) << "one side without members";

  // Clearing treats the two types differently. A sequence keeps its members and loses their
  // values, while the members of a set are its value, so they go and the entry becomes simple
  // again.
  seq.clearValues(true);
  EXPECT_EQ(seq.getValue(), TCString("a:|b:"));
  set.clearValues(true);
  EXPECT_TRUE(set.isSimple());
}

TEST(EditsEntry, DatesAndTimes) {
  // The expected texts are UTC times. The zone is fixed before the first conversion, and tzset
  // makes the C library take up the new TZ.
  ASSERT_EQ(setenv("TZ", "UTC", 1), 0);
  tzset();
  TCXEditsEntry time("t?time"), date("d?date"), dt("dt?datetime"), str("s?str");
  // 3725 seconds are 1 h, 2 min and 5 s, stored as the six digits 010205 and read back to the same
  // number.
  EXPECT_TRUE(time.setUxDateTime(3725));
  EXPECT_EQ(time.Value(), TCString("010205"));
  int64_t t = 0;
  EXPECT_TRUE(time.getUxDateTime(t));
  EXPECT_EQ(t, 3725);
  // Zero means "no date": the call succeeds and leaves the value empty, whereas 3725 is refused
  // for a date entry.
  EXPECT_TRUE(date.setUxDateTime(0));
  EXPECT_TRUE(date.Value().isEmpty());
  EXPECT_FALSE(date.setUxDateTime(3725)) << "a time of day has no date";
  EXPECT_TRUE(dt.setUxDateTime(1700000001));
  EXPECT_EQ(dt.Value(), TCString("20231114221321"));
  EXPECT_TRUE(dt.getUxDateTime(t));
  EXPECT_EQ(t, 1700000001);
  // A date entry keeps the same 14-digit form as a date with time, with zeros for the time:
  // 22:13:21 of the previous check becomes 000000.
  EXPECT_TRUE(date.setUxDateTime(1700000001));
  EXPECT_EQ(date.Value(), TCString("20231114000000"));
  EXPECT_FALSE(str.setUxDateTime(1700000001));

  struct Case {
    const char* value;
    bool ok;
  } cases[] = {{"20241301000000", false}, {"2024010100000", false}, {"20240132000000", false},
               {"20240101240000", false}, {"2024010123595x", false}, {"20240229235959", true}};
  // The refused rows are, in order: month 13, only 13 digits, day 32, hour 24 and a letter in the
  // seconds. The accepted one is 29 February of a leap year at the last second of the day.
  for (const auto& c : cases) {
    TCXEditsEntry e("x?datetime");
    e.setValue(c.value);
    short y = 1, mo = 1, d = 1, h = 0, mi = 0, s = 0;
    EXPECT_EQ(e.ymd(&y, &mo, &d, &h, &mi, &s), c.ok) << c.value;
  }
}

TEST(EditsEntry, NumbersByTypeWithMasks) {
  // The empty last element ends the array, as addFields stops at the first field without a name.
  // The fields are copied into the registry, so the local array may go out of scope, but "perm"
  // and "mode" stay registered for later tests in the same process.
  const TCFBoxField fields[] = {{"read", "Read", 1}, {"write", "Write", 2}, {"exec", "Exec", 4}, {}};
  addFBFields("perm", fields);
  addFBFields("mode", fields);

  TCXEditsEntry root("root?none");
  TCXEditsList& sub = *root.getSubEntries();
  add(sub, "count?int", "42");
  // An int entry is read as decimal where that works, so "42" is 42, and "1f" is taken as
  // hexadecimal, 31. The enum below reads "10" as hexadecimal, 16.
  add(sub, "hexcount?int", "1f");
  add(sub, "mode?enum", "10");
  add(sub, "zero?enum", "0");
  add(sub, "perm?set", "read,exec");
  add(sub, "flag?bool", "yes");
  add(sub, "text?str", "abc");
  add(sub, "when?time", "010205");

  struct Case {
    const char* name;
    bool ok;
    uint32_t value;
  } cases[] = {
      {"count", true, 42}, {"hexcount", true, 31}, {"mode", true, 16}, {"zero", false, 0},
      {"perm", true, 5},   {"flag", true, 1},      {"text", false, 7}, {"when", true, 3725},
      {"absent", false, 7},
  };
  for (const auto& c : cases) {
    // The mask starts with bit 0x10 set. A successful read keeps 0xF0, a failed one takes out only
    // the asked bit and leaves 0xE0. The 7 in v shows whether the output was written: "text" and
    // "absent" leave it, but "zero" fails and still stores 0.
    TCFlags<uint64_t> used(0xF0);
    uint32_t v = 7;
    EXPECT_EQ(root.getNumValue(c.name, v, used, 0x10), c.ok) << c.name;
    EXPECT_EQ(v, c.value) << c.name;
    EXPECT_EQ(used.value(), c.ok ? 0xF0u : 0xE0u) << c.name;
  }
  // The 64-bit reader also takes a member name of the descriptor named like the entry.
  sub.findByName("mode", false)->setValue("write");
  TCFlags<uint64_t> used;
  uint64_t v64 = 0;
  // No field of the descriptor is written as a number here: "write" is looked up in "mode" by the
  // entry's own name and gives 2.
  EXPECT_TRUE(root.getN64Value("mode", &v64, used, 1));
  EXPECT_EQ(v64, 2u);
  EXPECT_TRUE(root.getN64Value("count", &v64, used, 1));
  EXPECT_EQ(v64, 42u);

  // Writing numbers by type.
  EXPECT_TRUE(root.setNumValue_nf("perm", 6, true));
  // 6 is 2 + 4, so the set is written back as names through the descriptor "perm"; the third
  // argument set the negation.
  EXPECT_EQ(sub.findByName("perm", false)->getValue(), TCString("write,exec"));
  EXPECT_TRUE(sub.findByName("perm", false)->checkFlag(XEF_NEGATIVE));
  EXPECT_TRUE(root.setNumValue_nf("when", 3600, false));
  EXPECT_EQ(sub.findByName("when", false)->Value(), TCString("010000"));
  EXPECT_TRUE(root.setNumValue_nf("root", 9, false)) << "the entry itself matches";
  // Writing a number to an entry of type none turns it into an int. Its sub-entries survive, as
  // the lookups of "perm" below depend on them.
  EXPECT_EQ(root.getValueType(), xvtInt);
  EXPECT_EQ(root.Value(), TCString("9"));
  EXPECT_FALSE(root.setNumValue_nf("absent", 1, false));

  // Masked setters write only when every bit is set; the 64-bit form clears the negation.
  TCFlags<uint64_t> mask64(0x2);
  // 0x6 asks for two bits and the mask holds only 0x2, so nothing is written and the call still
  // returns true. Once 0x4 is added, 1 is written and reads back as "read".
  EXPECT_TRUE(root.setNumValue("perm", 1, mask64, 0x6));
  EXPECT_EQ(sub.findByName("perm", false)->getValue(), TCString("write,exec"));
  mask64.set(0x4);
  EXPECT_TRUE(root.setNumValue("perm", 1, mask64, 0x6));
  EXPECT_EQ(sub.findByName("perm", false)->getValue(), TCString("read"));
  EXPECT_FALSE(sub.findByName("perm", false)->checkFlag(XEF_NEGATIVE));
  TCFlags<uint32_t> mask32(0x1);
  sub.findByName("text", false)->setFlags(true, XEF_NEGATIVE);
  EXPECT_TRUE(root.setTextValue("text", "new", mask32, 0x1));
  EXPECT_TRUE(sub.findByName("text", false)->checkFlag(XEF_NEGATIVE)) << "the 32-bit form keeps it";
  EXPECT_FALSE(root.setTextValue("absent", "x", mask32, 0x1));
  // The mask holds 0x1 and the call asks for 0x2, so the absent name does not matter. The line
  // before asks for a bit that is set, and there the missing entry is a failure.
  EXPECT_TRUE(root.setTextValue("absent", "x", mask32, 0x2)) << "nothing asked, nothing missing";
}

TEST(EditsEntry, TextGetterRespectsTheBufferSize) {
  TCXEditsEntry root("root?none");
  add(*root.getSubEntries(), "name?str", "Ivan");
  add(*root.getSubEntries(), "empty?str", "");
  TCFlags<uint32_t> used;
  char big[16] = "x";
  EXPECT_TRUE(root.getTextValue("name", big, sizeof big, used, 0x1));
  EXPECT_STREQ(big, "Ivan");
  EXPECT_EQ(used.value(), 0x1u);
  // "Ivan" needs five bytes with its terminator. With four the getter does not cut the text: it
  // empties the buffer, clears the bit set by the earlier call and returns false.
  char small[4] = "zzz";
  EXPECT_FALSE(root.getTextValue("name", small, sizeof small, used, 0x1));
  EXPECT_STREQ(small, "");
  EXPECT_EQ(used.value(), 0u);
  EXPECT_TRUE(root.getTextValue("empty", big, sizeof big, used, 0x2));
  EXPECT_EQ(used.value(), 0u) << "an empty value is found but not marked";
  EXPECT_FALSE(root.getTextValue("absent", big, sizeof big, used, 0x2));
}

TEST(EditsList, OneLineForms) {
  TCXEditsList list;
  add(list, "O", "A, B");
  add(list, "CN", "C");
  // In the forward form a comma inside a value is replaced by an escape, so it cannot be mistaken
  // for the separator; this happens with ';' as separator too. The backward form lists the entries
  // from last to first and leaves such commas as they are.
  EXPECT_EQ(list.oneLine(',', 0), TCString("O=A&сm; B,CN=C"));
  EXPECT_EQ(list.bkOneLine(',', 0), TCString("CN=C,O=A, B"));
  EXPECT_EQ(list.oneLine(';', '/'), TCString("/O=A&сm; B;/CN=C"));
  EXPECT_EQ(list.bkOneLine(';', 0), TCString("CN=C;O=A, B;")) << "only a final comma goes";
}

TEST(EditsList, AddingCopyingDeletingAndPaths) {
  TCXEditsList list;
  TCXEditsEntry a("A?seq");
  add(*a.getSubEntries(), "B", "1");
  add(*a.getSubEntries(), "C", "2");
  // The returned pointer is the stored copy, so later merges and deletions can be watched through
  // mine while a stays unchanged.
  TCXEditsEntry* mine = list.addEntry(&a);
  EXPECT_NE(mine, &a) << "the list keeps a copy";
  add(list, "plain", "v");
  EXPECT_EQ(list.findByPath("A\\B"), mine->subEntries()->at(0));
  EXPECT_EQ(list.findByPath("a\\c"), mine->subEntries()->at(1));
  // A trailing backslash names no member, so the path ends at the parent. Path parts are matched
  // without regard to letter case, and a path through an entry without members finds nothing.
  EXPECT_EQ(list.findByPath("A\\"), mine);
  EXPECT_EQ(list.findByPath("plain\\B"), nullptr);
  EXPECT_EQ(list.findByPath("plain"), list.at(1));
  EXPECT_EQ(list.findByName("c", true), mine->subEntries()->at(1));
  EXPECT_EQ(list.findByName("c", false), nullptr);

  TCXEditsEntry a2("A?seq");
  add(*a2.getSubEntries(), "B", "9");
  list.addEntry(&a2);  // merges into the existing entry of that name
  EXPECT_EQ(list.count(), 2);
  EXPECT_EQ(mine->getValue(), TCString("B:9|C:2"));

  // The argument of deleteEntry is a pattern: the members it names are removed from the entry of
  // the same name, and their values play no part. The entry itself goes only with its last member,
  // so mine is not used after the second deletion.
  TCXEditsEntry onlyB("A?seq");
  add(*onlyB.getSubEntries(), "B");
  EXPECT_TRUE(list.deleteEntry(&onlyB));
  EXPECT_EQ(list.count(), 2) << "A still has C";
  EXPECT_EQ(mine->getValue(), TCString("C:2"));
  TCXEditsEntry onlyC("A?seq");
  add(*onlyC.getSubEntries(), "C");
  EXPECT_TRUE(list.deleteEntry(&onlyC));
  EXPECT_EQ(list.count(), 1);
  EXPECT_TRUE(list.delByName("PLAIN", false));
  EXPECT_EQ(list.count(), 0);
  EXPECT_FALSE(list.delByName("plain", false));

  EXPECT_TRUE(list.addValue("k", "v1", xvtInt));
  // The second call replaces the value but not the type: "v2" is stored and the entry stays
  // xvtInt.
  EXPECT_TRUE(list.addValue("k", "v2", xvtString));
  EXPECT_EQ(list.count(), 1);
  TCString out;
  EXPECT_TRUE(list.getValue(TCString("k"), out));
  EXPECT_EQ(out, TCString("v2"));
  EXPECT_EQ(list.at(0)->getValueType(), xvtInt);
  EXPECT_FALSE(list.getValue(TCString("K"), out)) << "by name, letter case counts";

  TCXEditsList other;
  other.copyEnries(list);
  EXPECT_TRUE(other.equal(&list));
  // Changing the copied entry makes the lists differ, which shows that copying gives the other
  // list entries of its own.
  other.at(0)->setValue("v3");
  EXPECT_FALSE(other.equal(&list));
  EXPECT_FALSE(list.equal(nullptr));
}

// An empty ST is accepted when the locality is Kyiv or Sevastopol. Lviv gets no such exception, so
// ST is reported, and an empty L is reported together with ST, in list order. OU is empty in every
// row and never reported, since '~' makes it optional.
TEST(EditsList, MandatoryEntriesAndTheKyivRule) {
  struct Case {
    const char* locality;
    bool ok;
    const char* missing;
  } cases[] = {
      {"м. Київ", true, ""},
      {"KYIV", true, ""},
      {"Севастополь", true, ""},
      {"Львів", false, "ST"},
      {"", false, "L,ST"},
  };
  for (const auto& c : cases) {
    TCXEditsList subject;
    add(subject, "CN?str", "Ivan");
    add(subject, "L?str", c.locality);
    add(subject, "ST?str", "");
    add(subject, "OU?~str", "");
    TCStringList missing;
    EXPECT_EQ(subject.checkEmpty(true, &missing), c.ok) << c.locality;
    EXPECT_EQ(missing.text(","), TCString(c.missing)) << c.locality;
  }
  TCXEditsEntry ext("ext?none");
  add(*ext.getSubEntries(), "p?str", "");
  TCStringList missing;
  // The entry has type none and may itself be empty, so it passes; only with true are its members
  // examined, and then the empty "p" is found.
  EXPECT_TRUE(ext.checkEmpty(false, &missing));
  EXPECT_FALSE(ext.checkEmpty(true, &missing));
  EXPECT_EQ(missing.text(","), TCString("p"));
  EXPECT_TRUE(strIsKiev("KIEV region"));
  EXPECT_FALSE(strIsKiev("Kharkiv"));
}
