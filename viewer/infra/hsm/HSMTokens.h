// The HSM token list of a registration centre: which tokens of the hardware security module
// the centre uses, each with its media type, nick, serial number, token name (the device name
// after "$:"), PKCS#11 slot, flag word, owner and time of last change. The list is kept as a
// small ini-style text, handed to the host program's callbacks or written to a file.
#pragma once

#include <cstdint>
#include <vector>

#include "p11vault/p11vault.h"
#include "zelrtl2/ini.h"
#include "zelrtl2/lists.h"
#include "zelrtl2/tcstring.h"
#include "zex/ZeXDevices.h"

class TCHSMTokens;
class TCP11Slot;

// One token of the list. Texts are limited in characters (nick and serial 63, token name 127,
// owner 64); longer texts are refused by the reader and cut by assign.
class TCHSMTokenDescriptor {
 public:
  static constexpr int kNickMax = 63;
  static constexpr int kSerialMax = 63;
  static constexpr int kTokenNameMax = 127;
  static constexpr int kOwnerMax = 64;
  static constexpr uint32_t kActive = 0x1;  // the keys on the token are in active use

  TCHSMTokenDescriptor() = default;
  // A copy takes the fields and the owning list, never the session.
  TCHSMTokenDescriptor(const TCHSMTokenDescriptor& other) { assign(other, true); }
  TCHSMTokenDescriptor& operator=(const TCHSMTokenDescriptor& other);
  ~TCHSMTokenDescriptor() { closeSession(); }

  // Copies media, nick, serial, token name, slot, flags, owner and date (texts cut to their
  // limits); withList copies the owning list too.
  void assign(const TCHSMTokenDescriptor& other, bool withList = false);
  bool isActive() const { return (flags & kActive) != 0; }
  // Slot, label (nick and token name), serial and media type of a connected token.
  void fillFromSlot(const P11SlotInfo& slotInfo);
  // The same from a slot object of the token library.
  void fillFromSlot(const TCP11Slot& slot);
  // Closes and frees the open session, if any.
  void closeSession();

  TCHSMTokens* list = nullptr;
  int32_t media = 0;
  TCString nick;
  TCString serial;
  TCString tokenName;
  int32_t slot = 0;
  uint32_t flags = 0;
  TCString owner;
  int32_t modifyDate = 0;  // seconds since 1970-01-01 UTC
  TZeXBaseDevStorage* session = nullptr;  // an open session of the token; never stored
};

class TCHSMTokens : public TCNSCollection {
 public:
  // Fills the empty ini object handed to it; a status code.
  using LoadFunc = uint32_t (*)(TCIniData& ini, void* userData);
  // Stores the list's text lines; a status code.
  using SaveFunc = uint32_t (*)(const TCStringList& lines, void* userData);

  TCHSMTokens() : TCNSCollection(8, 8) {}
  ~TCHSMTokens() override { shutDown(); }

  void freeItem(void* item) override { delete static_cast<TCHSMTokenDescriptor*>(item); }
  void* newItem() override { return new TCHSMTokenDescriptor(); }
  int insert(void* item) override;

  TCHSMTokenDescriptor* at(int index) const { return static_cast<TCHSMTokenDescriptor*>(TCNSCollection::at(index)); }
  // A zeroed descriptor inserted and returned.
  TCHSMTokenDescriptor* addNew();
  TCHSMTokenDescriptor* findByNick(const char* nick) const;

  // The text form: "[hsm]", "count=N", then "[token.i]" with its eight keys per descriptor.
  void writeLines(TCStringList& lines) const;
  // Adds the good token sections of the ini object; false only when "hsm" is missing.
  bool readFromIni(const TCIniData& ini);
  // Reads one "token.i" section into the descriptor; false (logged) at the first bad key.
  static bool readToken(const TCIniData& ini, const char* section, TCHSMTokenDescriptor& out);

  bool load(bool log);
  bool save(bool log);
  bool saveToFile(bool log);

  void setFileName(const char* name);
  const char* fileName() const { return fileName_.c_str(); }

  LoadFunc onLoad = nullptr;
  SaveFunc onSave = nullptr;
  void* userData = nullptr;

 private:
  bool readText(TCIniData& ini, bool log);
  TCString fileName_;
};

// The process-wide list: no callbacks, no file name, no items at start.
TCHSMTokens& getHSMTokens();

// The connected tokens of the HSM device kind, as their slots report them.
ZEXSTATUS getHSMSlots(std::vector<P11SlotInfo>& out);
