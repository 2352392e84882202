// The viewer's request-parameter maker: gets one maker of the API library ready
// for a key generation in the workspace (owner dialog, new container password,
// key-medium extension and the medium's usage name) before the base generates.
#pragma once

#include <cstdint>

#include "zex/xml_node.h"
#include "zex/ZeXReqParamMaker.h"

class TZeXP12Template;

// Option and flag-word bits of prepare.
inline constexpr uint32_t ZEX_RPM_ASK_NEW_PASSWORD = 8;
inline constexpr uint32_t ZEX_RPM_NO_DIALOG = 32;
inline constexpr uint32_t ZEX_RPM_PASSWORD_CHANGE = 128;

class TCRequestParamMaker : public TCBaseRequestParamMaker {
 public:
  TCRequestParamMaker(TCXProfileDescriptor* profile, TZeX509Csp* csp);
  ~TCRequestParamMaker() override;

  // Loads the system's crypto-parameter template file into tmpl.
  static ZEXSTATUS loadTemplateFile(TZeXP12Template& tmpl);
  ZEXSTATUS loadTemplate();
  ZEXSTATUS initCryptoPars();
  // options: ZEX_RPM_* bits above. password: none, or a buffer of kPasswordBufferSize
  // bytes holding the container's current password that receives the new one.
  // title: the dialog's caption, none for the maker's own.
  ZEXSTATUS prepare(TCFlags<unsigned long>& options, char* password, const char* title);

  const char* mediumId() const { return mediumId_; }

 private:
  char mediumId_[68] = {};
};
