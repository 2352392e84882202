/*
 * Readies a maker for key generation, with prepare running the steps in a fixed order. It first
 * makes sure crypto parameters exist, reading them from the template file unless some are present
 * already, then copies option bits into the flag word, shows the owner dialog and changes the
 * container's password. The extensions follow the dialog because they are merged from what was
 * edited there, and the medium's identifier and usage name come last because they need a
 * container. A failed status ends prepare at that step, while what it wrote into the maker before
 * stays there.
 */
#include "keygen/RequestParamMaker.h"

#include <openssl/crypto.h>
#include <openssl/objects.h>

#include <cstring>

#include "caconfig/CAConfig.h"
#include "dialogs/CommonDialogs.h"
#include "keygen/EditUserParams.h"
#include "zelrtl2/log.h"
#include "zex/ZeX509Csp.h"
#include "zex/ZeX509GenParams.h"
#include "zex/ZeXDevices.h"
#include "zex/ZeXKeysContext.h"
#include "zex/cfg_macro.h"
#include "zex/error_texts.h"
#include "zex/objects.h"
#include "zex/p12Template.h"
#include "zex/profiles.h"
#include "zex/status.h"
#include "zex/zlog.h"

namespace {

constexpr ZEXSTATUS kCancelled = 0xC0800024u;
constexpr uint32_t kCopiedOptions = 0xFFu | (1u << 19);
// The longest password the limits allow, in UTF-8 (the caller's buffer has as much room).
constexpr size_t kNewPasswordRoom = kPasswordBufferSize;

// The folder of the system's crypto-parameter template.
TCString templateFolder() {
  TCString folder = getCFGMacroValue("APPLDATA");
  // Local configuration mode takes the module path even when the macro is set; without a
  // configured path the program's own folder serves.
  if (folder.isEmpty() || localConfigMode()) {
    TZeXCABaseConfig* config = getViewerConfig();
    folder = config != nullptr && config->modulePath[0] != '\0' ? TCString(config->modulePath) : programFolder();
  }
  return folder;
}

// The name of the key medium whose usage the requests carry: the medium's identifier, else
// the container name after its first ':'.
TCString mediumName(const char* mediumId, const char* containerName) {
  if (mediumId[0] != '\0') return TCString(mediumId);
  const char* colon = std::strchr(containerName, ':');
  // The split is at the first colon alone: "a:b:c" gives "b:c", and a name without a colon is
  // taken whole.
  return TCString(colon != nullptr ? colon + 1 : containerName);
}

}  // namespace

TCRequestParamMaker::TCRequestParamMaker(TCXProfileDescriptor* profile, TZeX509Csp* csp)
    : TCBaseRequestParamMaker(profile, csp) {}

TCRequestParamMaker::~TCRequestParamMaker() = default;

ZEXSTATUS TCRequestParamMaker::loadTemplateFile(TZeXP12Template& tmpl) {
  const TCString file = getDefTemplateFileName(templateFolder().c_str());
  const ZEXSTATUS st = loadP12Template(file.c_str(), tmpl);
  if (zexFailed(st)) {
    TCString text;
    text.printf(zexTrFmt("Загрузка шаблона криптопараметров системы из файла \"%s\". %s!"), file.c_str(),
                ZeXGetErrorText(st));
    QV_HLogFmtText(st, "%s", text.c_str());
  }
  return st;
}

ZEXSTATUS TCRequestParamMaker::loadTemplate() { return loadTemplateFile(p12Template()); }

ZEXSTATUS TCRequestParamMaker::initCryptoPars() {
  // Parameters the pattern gave (or a list filled before) are kept as they are.
  if (signParamsIndex() >= 0 || kaParamsIndex() >= 0 || signPars() != nullptr || encodePars() != nullptr) return ZEX_OK;
  const ZEXSTATUS st = loadTemplate();
  if (zexFailed(st)) return st;
  return initCtxCryptoPars(profile() != nullptr ? profile()->id : 0, 0, 0);
}

ZEXSTATUS TCRequestParamMaker::prepare(TCFlags<unsigned long>& options, char* password, const char* title) {
  ZEXSTATUS st = initCryptoPars();
  if (zexFailed(st)) return st;

  TCString dialogCaption;
  if (title != nullptr) {
    dialogCaption = title;
  } else {
    dialogCaption = caption();
    if (TZeX509GenParams* pars = signPars()) {
      dialogCaption += zexTrFmt(", алгоритм: ");
      dialogCaption += pars->caption();
    }
  }

  uint32_t& word = flags();
  // Bits are only added here, so one set on the maker earlier survives its absence from options.
  // ZEX_RPM_PASSWORD_CHANGE (128) lies within the copied low byte too, but the branch below also
  // clears it, so it follows options exactly.
  word |= static_cast<uint32_t>(options.value()) & kCopiedOptions;
  if (options.checkAny(ZEX_RPM_PASSWORD_CHANGE))
    word |= ZEX_RPM_PASSWORD_CHANGE;
  else
    word &= ~ZEX_RPM_PASSWORD_CHANGE;

  TZeX509Csp* csp = getCsp();
  if (!options.checkAny(ZEX_RPM_NO_DIALOG)) {
    // The new password lives in this stack buffer only while needed: the cancelled path and the
    // normal path each wipe it before leaving the block.
    char newPassword[kNewPasswordRoom] = {};
    const bool askPassword = options.checkAny(ZEX_RPM_ASK_NEW_PASSWORD);
    if (!editUserParams(this, askPassword ? newPassword : nullptr, dialogCaption.c_str())) {
      OPENSSL_cleanse(newPassword, sizeof newPassword);
      return kCancelled;
    }
    if (password != nullptr && askPassword) {
      // The container changes first and the caller's buffer only after success, so on failure the
      // buffer still holds the password that opens the container.
      st = csp != nullptr ? csp->container()->changePassword(password, newPassword, false) : ZEX_E_MISSING_PARAM;
      if (zexSucceeded(st)) std::memcpy(password, newPassword, kNewPasswordRoom);
    }
    OPENSSL_cleanse(newPassword, sizeof newPassword);
    if (zexFailed(st)) return st;
  }

  if (pattern() != nullptr) {
    x509Extensions().mergeExts(&editExtensions());
    x509Extensions().delEKUTempFlag();
    x509Extensions().mergeExt(&fullExtensions(), "certificatePolicies");
  } else {
    prepareParams(options);
  }

  if (csp == nullptr) return ZEX_OK;
  TCBaseUserKeysContext* ctx = csp->container();
  if (!ctx->isFile() && mediumId_[0] == '\0') {
    TCString id;
    ZeX_FileExistsEx(ctx->fileName(), ctx->dp(), &id);
    // At most 67 bytes are copied into the zero-filled 68, so the last byte stays zero and a
    // longer identifier is cut but still terminated.
    std::strncpy(mediumId_, id.c_str(), sizeof mediumId_ - 1);
  }
  if (mediumId_[0] != '\0') {
    const int nid = zexNid(zexobj::tokenInfo);
    if (nid != NID_undef) x509Extensions().addExt(nid, TCString(mediumId_), nullptr);
  }

  if (ctx->isActiveMode()) {
    const TCString medium = mediumName(mediumId_, ctx->fileName());
    TCString usage;
    if (profile() == nullptr || profile()->id != 1) {
      if (const TCMediaDescriptor* d = ZeX_GetTMediaDescriptor(medium.c_str()); d != nullptr && !d->text.isEmpty()) {
        usage = d->text;
        if (d->mediaType == 4) {
          TCString model;
          ctx->getModelInfo(model);
          model.trim();
          if (model.pos("338") >= 0) usage = "davThokenAuthor338";
        }
      }
    }
    // An empty usage (profile 1, an unknown medium, or a descriptor without text) leaves
    // extendedKeyUsage as the earlier steps made it.
    if (!usage.isEmpty()) setFlagsValue(&fullExtensions(), "extendedKeyUsage", usage.c_str(), 1, 1, "set", false);
  }
  return ZEX_OK;
}
