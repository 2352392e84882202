/*
 * Exercises the memory stream through its public calls: a round trip of typed values, reads
 * refused on damaged data, and saving and loading through a temporary directory.
 */
#include "zelrtl2/streams.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace {

TEST(TCMemoryIOStream, WritesAndReadsBackTypedData) {
  TCMemoryIOStream s;
  EXPECT_TRUE(s.writeString("Іван Петренко"));
  EXPECT_TRUE(s.writeUInt32(0xC0800026u));
  EXPECT_TRUE(s.writeUInt64(0x0102030405060708ull));
  EXPECT_TRUE(s.writeString(TCString("")));
  // The writes left the cursor at the end, and the values must then be read in the order they were
  // written.
  s.seek(0);
  TCString name, empty;
  uint32_t u32 = 0;
  uint64_t u64 = 0;
  EXPECT_TRUE(s.readString(name));
  EXPECT_TRUE(s.readUInt32(u32));
  EXPECT_TRUE(s.readUInt64(u64));
  EXPECT_TRUE(s.readString(empty));
  EXPECT_EQ(name, "Іван Петренко");
  EXPECT_EQ(u32, 0xC0800026u);
  EXPECT_EQ(u64, 0x0102030405060708ull);
  EXPECT_TRUE(empty.isEmpty());
  EXPECT_TRUE(s.eof());
  EXPECT_EQ(s.data()[4], static_cast<uint8_t>(0xD0));  // little-endian count, then the bytes
}

TEST(TCMemoryIOStream, TruncatedDataFailsWithoutMoving) {
  const uint8_t bad[] = {0xFF, 0xFF, 0xFF, 0x7F, 'a', 'b'};  // a count far beyond the data
  TCMemoryIOStream s(bad, sizeof bad);
  TCString out("kept");
  EXPECT_FALSE(s.readString(out));
  EXPECT_EQ(out, "kept");
  EXPECT_EQ(s.position(), 0u);
  uint64_t v;
  EXPECT_FALSE(s.readUInt64(v));
  // The stream holds 6 bytes, so 6 would be the last position accepted.
  EXPECT_FALSE(s.seek(7));
  char buf[10];
  // Asking for 10 returns all 6, which also shows that the refused calls left the cursor at 0.
  EXPECT_EQ(s.read(buf, sizeof buf), sizeof bad);
}

TEST(TCMemoryIOStream, SavesAndLoadsFiles) {
  TempDir dir;
  TCMemoryIOStream s;
  s.writeString("дані");
  const std::string f = dir.file("s.bin");
  EXPECT_EQ(s.saveToFile(f.c_str()), 0);
  TCMemoryIOStream back;
  EXPECT_EQ(back.loadFromFile(f.c_str()), 0);
  EXPECT_EQ(back.size(), s.size());
  // Failures come back as positive errno values.
  EXPECT_EQ(back.loadFromFile(dir.file("missing").c_str()), ENOENT);
  EXPECT_EQ(s.saveToFile(dir.file("none/x").c_str()), ENOENT);
}

}  // namespace
