// Issuing a CRL: the issuing certificate's checks, the fields and extensions
// of a new CRL number, the signature through the service object with one
// retry, the readable dump for diagnosis, and the entries a certificate makes
// of itself.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "zelrtl2/files.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/ZeX509.h"
#include "zex/ZeX509EVPKey.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXCspServices.h"
#include "zex/zlog.h"

namespace {

const char* tr(const char* text) { return zmrTranslateString(text); }

// The certificate's basic constraints as a critical entry extension, for a CA.
void addCaMark(TZeX509& cert, TZeX509Rev& entry) {
  X509* x = cert.getCert();
  if (x == nullptr) return;
  // The result is null both when the certificate has no basic constraints and when they cannot be
  // decoded; in either case the entry is left unmarked. A failed decode may leave an error queued
  // in OpenSSL, so the queue is cleared before the result is looked at.
  ze::BasicConstraintsPtr bc(
      static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, nullptr, nullptr)));
  ERR_clear_error();
  if (bc == nullptr) return;
  if (bc->ca) {
    ze::X509ExtPtr ext(X509V3_EXT_i2d(NID_basic_constraints, 1, bc.get()));
    if (ext != nullptr) entry.addExtension(ext.get());
  }
}

// freshestCRL with one distribution point per address, in the order given.
X509_EXTENSION* freshestCrlExt(const TCStringList& uris) {
  // Each object stays with its smart pointer until the structure above has accepted it, so a
  // failure at any step frees exactly what was not yet handed over. One failed address makes the
  // whole result null; a shortened list is not returned. The caller owns the extension.
  ze::CrlDistPointsPtr points(sk_DIST_POINT_new_null());
  bool ok = points != nullptr;
  for (int i = 0; ok && i < uris.count(); ++i) {
    ze::DistPointPtr dp(DIST_POINT_new());
    ze::GeneralNamePtr gn(GENERAL_NAME_new());
    ze::Asn1StringPtr uri(ASN1_IA5STRING_new());
    ok = dp != nullptr && gn != nullptr && uri != nullptr &&
         ASN1_STRING_set(uri.get(), uris.c_str(i), -1) == 1 && (dp->distpoint = DIST_POINT_NAME_new()) != nullptr &&
         (dp->distpoint->name.fullname = GENERAL_NAMES_new()) != nullptr;
    if (ok) {
      // Type 0 selects the full-name form of the distribution point's union, the member filled
      // just above.
      dp->distpoint->type = 0;
      GENERAL_NAME_set0_value(gn.get(), GEN_URI, uri.release());  // the name holds the address now
      ok = sk_GENERAL_NAME_push(dp->distpoint->name.fullname, gn.get()) > 0;
      if (ok) gn.release();  // the point holds the name now
    }
    if (ok && sk_DIST_POINT_push(points.get(), dp.get()) > 0) {
      dp.release();  // the list holds the point now
      continue;
    }
    ok = false;
  }
  // The 0 makes the extension non-critical, so software that does not know it can still use the
  // CRL.
  return ok ? X509V3_EXT_i2d(NID_freshest_crl, 0, points.get()) : nullptr;
}

// Appends to the list without clearing it, so several texts can be gathered one after another.
// Blanks around an address are cut and empty parts dropped: "a; ;b" adds "a" and "b".
void splitUris(TCStringList& out, const TCString& text) {
  TCStringList parts;
  parts.assignText(text.c_str(), ";");
  for (int i = 0; i < parts.count(); ++i) {
    TCString u = *parts.at(i);
    u.trim();
    if (!u.isEmpty()) out.add(u);
  }
}

}  // namespace

// ---- the certificate's own entry ----------------------------------------------------------

TZeX509Rev TZeX509::getRev() {
  // The entry comes from the revocation date and reason stored in the certificate object; makeRev
  // takes them from its caller instead. The subject key identifier is set only when the
  // certificate has one.
  TZeX509Rev entry;
  entry.setDate(static_cast<long>(revDate_), false);
  entry.setSerial(getSerial());
  entry.setReason(revReason_);
  if (const ASN1_OCTET_STRING* id = getSubjectKeyIdRef()) entry.setSubjectKeyID(id);
  entry.setCommonName(commonName());
  addCaMark(*this, entry);
  return entry;
}

TZeX509Rev TZeX509::makeRev(int reason, long date, long invalidity, bool flag) {
  TZeX509Rev entry(this, static_cast<unsigned>(reason), date, invalidity, flag);
  addCaMark(*this, entry);
  return entry;
}

// ---- issuing ----------------------------------------------------------------------------------

bool TZeXCrl::writeExtension(int nid, void* value, bool critical) {
  // ADD_REPLACE overwrites an extension of the same kind or adds it if absent, so issuing the same
  // object repeatedly does not pile up duplicates. Without a CRL object the result is false.
  return crl_ != nullptr && X509_CRL_add1_ext_i2d(crl_.get(), nid, value, critical ? 1 : 0, X509V3_ADD_REPLACE) == 1;
}

// Prepares everything the signature will cover, so it has to run before sign. Takes its dates in
// the order last, next, while issue takes next, last; both are long, so the compiler will not
// notice a swap. A lastUpdate of 0 means now, and a nextUpdate of 0 removes the field.
void TZeXCrl::createCrl(TZeX509* issuer, long lastUpdate, long nextUpdate) {
  TZeXCrlLockScope l(*this, false);
  if (crl_ == nullptr) crl_.reset(X509_CRL_new());
  if (crl_ == nullptr) throw std::bad_alloc();
  setLastUpdate(TCASN1Time(static_cast<time_t>(lastUpdate != 0 ? lastUpdate : std::time(nullptr))));
  if (nextUpdate != 0)
    setNextUpdate(TCASN1Time(static_cast<time_t>(nextUpdate)));
  else
    clearNextUpdate();
  revoked(true);

  long n = getPrevCrlNumber();
  // The new number is one above the previous, or 1 when there is no previous number of at least 1.
  // It must also exceed the base number: previous 10 and base 12 give m = 11, and since 12 >= 11
  // the number becomes 13.
  long m = n >= 1 ? n + 1 : 1;
  long b = baseCrlNumber();
  setCrlNumber(b >= m ? b + 1 : m);

  // The issuer's fields are written only when the issuer differs from the one remembered. After a
  // successful issue with the same certificate they are already in the CRL and this block is
  // skipped.
  if (issuer != nullptr && issuer != getIssuerCrt()) {
    // The version field counts from zero, so 1 means a version 2 CRL, the one that may carry
    // extensions.
    X509_CRL_set_version(crl_.get(), 1);
    X509_CRL_set_issuer_name(crl_.get(), issuer->getSubjectName());
    const ASN1_OCTET_STRING* skid = issuer->getSubjectKeyIdRef();
    if (skid != nullptr) {
      setAuthorityKeyID(skid);
      ze::AuthKeyIdPtr akid(AUTHORITY_KEYID_new());
      if (akid != nullptr) {
        // The copy is needed because the AUTHORITY_KEYID frees its own key identifier when it goes
        // out of scope, while skid still belongs to the certificate.
        akid->keyid = ASN1_OCTET_STRING_dup(skid);
        writeExtension(NID_authority_key_identifier, akid.get(), false);
      }
      writeExtension(NID_subject_key_identifier, const_cast<ASN1_OCTET_STRING*>(skid), false);
    }
  }
  ze::Asn1IntegerPtr number(ASN1_INTEGER_dup(crl_number()));
  if (number != nullptr) writeExtension(NID_crl_number, number.get(), false);
  const ASN1_INTEGER* base = base_crl_number();
  // The delta indicator is critical: a reader that does not know delta CRLs must reject this one
  // and not take it for a complete list.
  if (base != nullptr) writeExtension(NID_delta_crl, const_cast<ASN1_INTEGER*>(base), true);

  // Only a full CRL points to where its deltas are found. HTTP addresses come before LDAP ones.
  // With no address configured, a freshestCRL already present is left as it is.
  if (base == nullptr) {
    TCStringList uris;
    splitUris(uris, httpDCDP_);
    splitUris(uris, ldapDCDP_);
    if (uris.count() > 0) {
      int at;
      // Deleting until none is found clears several copies as well. The removed extension belongs
      // to the caller, so the temporary pointer frees it.
      while ((at = X509_CRL_get_ext_by_NID(crl_.get(), NID_freshest_crl, -1)) >= 0)
        ze::X509ExtPtr dropped(X509_CRL_delete_ext(crl_.get(), at));
      if (ze::X509ExtPtr ext{freshestCrlExt(uris)}) X509_CRL_add_ext(crl_.get(), ext.get(), -1);
    }
  }
  ERR_clear_error();
  // Key identifier and numbers are read again from what was just written.
  keyIDStr_.clear();
  modified_ = true;
}

// Takes the key from the service object, signs under a lock scope of its own and reports every
// failure, exceptions included, as ZEX_E_SIGN. That one code is what issue tests to decide on its
// retry. issue already holds the CRL's lock here, so the lock must let its own thread enter again.
ZEXSTATUS TZeXCrl::sign(TZeX509Csp* csp) {
  try {
    TCPrivateEVPKey* key = csp != nullptr ? zexCspServices().signKey(csp) : nullptr;
    EVP_PKEY* pkey = key != nullptr ? key->get(false) : nullptr;
    if (pkey == nullptr) return ZEX_E_SIGN;
    // A null digest is allowed: X509_CRL_sign then uses the key's default, and the log line says
    // so.
    const EVP_MD* md = key->sign_md();
    int rc = 0;
    {
      TZeXCrlLockScope l(*this, true);
      csOutDbgText(0x20000, md ? "%s by digest: %s" : "%s by default digest", "TZeXCrl::sign",
                   md ? EVP_MD_get0_name(md) : "");
      rc = crl_ != nullptr ? X509_CRL_sign(crl_.get(), pkey, md) : 0;
      if (rc > 1 || rc == 1) {
        const X509_ALGOR* alg = nullptr;
        X509_CRL_get0_signature(crl_.get(), nullptr, &alg);
        fixK384_NULL_digest(const_cast<X509_ALGOR*>(alg), md);
      }
    }
    ERR_clear_error();
    // X509_CRL_sign gives the signature's length: anything but a real one failed.
    return rc <= 1 ? ZEX_E_SIGN : ZEX_OK;
  } catch (...) {
    zexLog(ZEX_E_OPERATION, "Ошибка GPE, метод: 'TZeXCrl::sign()'");
    modified_ = true;
    return ZEX_E_SIGN;
  }
}

// Both zeros are passed on as defaults: the CRL is dated now and has no next update. A null issuer
// ends as ZEX_E_NOT_INITIALIZED.
ZEXSTATUS TZeXCrl::x509Sign(TZeX509* issuer) { return issue(issuer != nullptr ? issuer->getCSP() : nullptr, 0, 0); }

// Runs the checks, then createCrl, then sign, with the lock held from preparation to the final
// bookkeeping except during the retry pause. The checks return before issuing_ is set or the lock
// taken, so a refused certificate leaves the CRL untouched.
ZEXSTATUS TZeXCrl::issue(TZeX509Csp* csp, long nextUpdate, long lastUpdate) {
  if (csp == nullptr) return ZEX_E_NOT_INITIALIZED;
  TZeX509* cert = zexCspServices().ownCertificate(csp);
  if (cert == nullptr) return ZEX_E_ISSUER_NOT_FOUND;
  // A certificate that is expired, not yet valid or revoked for good may not
  // sign. One on hold still may: the hold is temporary, and the CRLs issued
  // meanwhile keep the revocations flowing and verify once it is lifted.
  int status = cert->getDefStatus();
  // Being revoked is not enough to refuse; the reason decides. Reason hold passes this test, any
  // other reason fails it.
  bool revokedForGood = cert->isRevoked() && cert->getRevokeReasonCode() != ZEX_REASON_HOLD;
  if (status == ZEX_CERT_EXPIRED || status == ZEX_CERT_NOT_YET_VALID || revokedForGood)
    return ZEX_E_ISSUER_STATUS;
  if ((cert->getFlags() & ZEX_FLAG_ISSUES_CRLS) == 0) return ZEX_E_CERT_RIGHTS;

  // Past this point there must be no early return: the lock and issuing_ are released only at the
  // end, which is why exceptions are turned into a result code.
  issuing_ = true;
  csOutDbgText(128, "Begin issuing %s", tCapt().c_str());
  ZEXSTATUS result = ZEX_OK;
  lock(false);
  try {
    createCrl(cert, lastUpdate, nextUpdate);
  } catch (...) {
    result = zexLog(ZEX_E_SIGN, "%s",
                    tr("Ошибка при работе с памятью в процессе подготовки СОС к изданию, метод: 'TZeXCrl::issue()'"));
  }
  if (result == ZEX_OK) {
    try {
      csOutDbgText(128, "Begin signig %s", tCapt().c_str());
      result = sign(csp);
      if (result == ZEX_E_SIGN) {
        csOutDbgText(128, "Error make sign %s, sleep 100 ms and try again", tCapt().c_str());
        // The pause is made without the lock, so readers of the CRL go on.
        static thread_local std::minstd_rand rnd(static_cast<unsigned>(std::time(nullptr)));
        // r runs from 0 to 19 and values below 7 are raised to 7, so the pause lasts 70 to 190 ms:
        // r = 3 waits 70 ms, r = 15 waits 150 ms. The generator is one per thread and needs no
        // lock.
        int r = static_cast<int>(rnd() % 20);
        unlock(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * (r > 7 ? r : 7)));
        lock(false);
        // The second attempt signs what createCrl prepared, without running it again, so the retry
        // does not use up another CRL number. Its result is final.
        result = sign(csp);
      }
      csOutDbgText(128, "END signig %s", tCapt().c_str());
    } catch (...) {
      result = zexLog(ZEX_E_SIGN, "%s",
                      tr("Ошибка при работе с памятью в процессе выработки ЭП СОС, метод: 'TZeXCrl::issue()'"));
    }
  }
  // A failed issue keeps no issuer: the next one writes the issuer's fields again.
  setIssuerCrt(result == ZEX_OK ? cert : nullptr);
  if (result == ZEX_OK) {
    // Drops the number values held in memory and their read marks, so the next query takes them
    // from the signed CRL.
    crlNumRead_ = baseNumRead_ = false;
    crlNum_.free();
    baseCrlNum_.free();
  }
  unlock(false);
  issuing_ = false;
  csOutDbgText(128, "END issuing %s, result: %X", tCapt().c_str(), result);
  return result;
}

// ---- dump ---------------------------------------------------------------------------------------

bool TZeXCrl::makeDump(const char* folder, const char* source) {
  // Two dumps in one second get names of their own: the second gets a suffix.
  TCString path;
  ze::BioPtr held;
  BIO* out = nullptr;
  long now = static_cast<long>(std::time(nullptr));
  // Mode x refuses to open an existing file, so an earlier dump is not overwritten. At 1700000000
  // the names tried are crl_6553F100.log, then crl_6553F100_1.log and so on, up to 1000 names.
  for (int i = 0; i < 1000 && out == nullptr; ++i) {
    TCString name = i == 0 ? TCString::format("crl_%lX.log", now) : TCString::format("crl_%lX_%d.log", now, i);
    path = folder != nullptr && *folder != '\0' ? makePathName(folder, name.c_str()) : name;
    held.reset(BIO_new_file(path.c_str(), "w+x"));
    out = held.get();
    // If the open failed though no such file exists, the name was not the cause (a missing folder,
    // say), and further suffixes would not help.
    if (out == nullptr && !fileExists(path.c_str())) break;
  }
  ERR_clear_error();
  if (out == nullptr) {
    zexLog(ZEX_E_FILE_OPEN, "Ошибка открытия файла дампа СОС \"%s\"", path.c_str());
    return false;
  }
  bool ok = true;
  try {
    TZeXCrlLockScope l(*this, false);
    if (source != nullptr) BIO_printf(out, "Dump from \"%s\"", source);
    if (crl_ == nullptr) {
      zexLog(ZEX_E_OPERATION, "%s", tr("Отсутствуют данные СОС!"));
      ok = false;
    } else {
      // Each section runs on its own: if one throws, its error line goes into the dump and the
      // next still runs. ok is not changed, so such a dump still counts as written.
      auto step = [&](const char* errorLine, auto&& body) {
        try {
          body();
        } catch (...) {
          BIO_puts(out, tr(errorLine));
        }
      };
      BIO_puts(out, tr("Дамп списка отозванных сертификатов:\n"));
      step("Ошибка формирования дампа версии  СОС.\n", [&] {
        long v = X509_CRL_get_version(crl_.get());
        // The stored version is one less than its usual name, so a version 2 CRL prints as 2
        // (0x1).
        BIO_printf(out, zexTrFmt("%8sВерсия %lu (0x%lx)"), "", static_cast<unsigned long>(v + 1),
                   static_cast<unsigned long>(v));
      });
      step("Ошибка формирования дампа алгоритма ЭП СОС.\n", [&] {
        int nid = X509_CRL_get_signature_nid(crl_.get());
        BIO_printf(out, zexTrFmt("%8sАлгоритм ЭП: %s"), "", nid == NID_undef ? "NONE" : OBJ_nid2ln(nid));
      });
      step("Ошибка формирования дампа имени издателя СОС.\n", [&] {
        // With a null buffer X509_NAME_oneline allocates the text itself, and the smart pointer
        // frees it.
        ze::OsslMemPtr<char> name(X509_NAME_oneline(X509_CRL_get_issuer(crl_.get()), nullptr, 0));
        BIO_printf(out, zexTrFmt("%8sИздатель: %s"), "", name != nullptr ? name.get() : "");
      });
      step("Ошибка формирования дампа даты издания СОС.\n", [&] {
        BIO_printf(out, zexTrFmt("%8sДата издания: "), "");
        if (const ASN1_TIME* t = X509_CRL_get0_lastUpdate(crl_.get())) ASN1_TIME_print(out, t);
      });
      step("Ошибка формирования дампа даты следующего обновления СОС.\n", [&] {
        BIO_printf(out, zexTrFmt("\n%8sДата следующего обновления: "), "");
        // nextUpdate is optional in a CRL, and its absence is printed as a word.
        if (const ASN1_TIME* t = X509_CRL_get0_nextUpdate(crl_.get()))
          ASN1_TIME_print(out, t);
        else
          BIO_puts(out, tr("Нет"));
        BIO_puts(out, "\n");
      });
      step("Ошибка формирования дампа списка расширений СОС.\n", [&] {
        X509V3_extensions_print(out, tr("Расширения"), X509_CRL_get0_extensions(crl_.get()), 0, 8);
      });
      int n = numRev();
      step("Ошибка формирования дампа заголовка списка отзыва.\n", [&] {
        if (n == 0)
          BIO_puts(out, tr("Список отзыва пуст.\n"));
        else
          BIO_printf(out, zexTrFmt("Список отзыва (%d элементов):\n"), n);
      });
      // Serial, date and extensions are guarded separately, so one unreadable field costs only its
      // own line and not the rest of the entry.
      for (int i = 0; i < n; ++i) {
        X509_REVOKED* e = revoked_at(i);
        try {
          BIO_printf(out, zexTrFmt("%d    Серийный Номер: "), i);
          i2a_ASN1_INTEGER(out, X509_REVOKED_get0_serialNumber(e));
        } catch (...) {
          BIO_printf(out, zexTrFmt("Ошибка формирования дампа серийного номера элемента №%d.\n"), i);
        }
        try {
          BIO_puts(out, tr("       Дата отзыва: "));
          ASN1_TIME_print(out, X509_REVOKED_get0_revocationDate(e));
          BIO_puts(out, "\n");
        } catch (...) {
          BIO_printf(out, zexTrFmt("Ошибка формирования дампа даты отзыва элемента №%d.\n"), i);
        }
        try {
          X509V3_extensions_print(out, tr("Расширения элемента"), X509_REVOKED_get0_extensions(e), 0, 8);
        } catch (...) {
          BIO_printf(out, zexTrFmt("Ошибка формирования дампа расширений элемента №%d.\n"), i);
        }
      }
      step("Ошибка формирования дампа ЭЦП  СОС.\n", [&] {
        const ASN1_BIT_STRING* sig = nullptr;
        const X509_ALGOR* alg = nullptr;
        X509_CRL_get0_signature(crl_.get(), &sig, &alg);
        if (alg != nullptr) X509_signature_print(out, alg, sig);
      });
    }
  } catch (...) {
    ok = false;
  }
  ERR_clear_error();
  // Closing the file here flushes it before the log announces that the dump is written.
  held.reset();
  if (ok)
    zexLog(0, "Дамп данных СОС записан в файл \"%s\"", path.c_str());
  else
    zexLog(ZEX_E_OPERATION, "%s", tr("Ошибка формирования дама СОС!"));
  return ok;
}
