// The byte-level records of the registration client: certificate search and
// object sending, posted to the base URL itself.
#include <openssl/err.h>

#include <memory>

#include "jcmp/ZeX509jCMPClient.h"
#include "jcmp/dav_cmp_lib.h"
#include "jcmp/jcmp_status.h"
#include "zelrtl2/log.h"
#include "zelrtl2/translate.h"
#include "zex/Asn1OctetString.h"
#include "zex/ZeX509Base.h"
#include "zex/ZeX509List.h"
#include "zex/ZeXObjectKinds.h"

namespace {

// The bytes of a hexadecimal identifier text, at most 32; empty when the text
// gives none.
TCmpKeyId keyIdBytes(const char* hex) {
  TCmpKeyId out;
  if (hex == nullptr) return out;
  TCString text(hex);
  std::vector<uint8_t> bytes;
  if (!text.asBuffer(bytes)) return out;
  // A longer identifier is cut, not refused: one of 40 bytes goes on with its first 32.
  if (bytes.size() > CMP_KEY_ID_ROOM) bytes.resize(CMP_KEY_ID_ROOM);
  return bytes;
}

TCString plainHex(const uint8_t* data, size_t length) {
  TCString s;
  // A zero length skips the call, since an empty vector may hand over a null pointer.
  if (length > 0) s.assignBuffer(data, length);
  return s;
}

}  // namespace

ZEXSTATUS TCjCMPClient::cmpSearchCertificates(const TCStringList& ids, TZeX509List& chain) {
  if (ids.count() == 0) return jcmpSetStatus(ZEX_E_JCMP_BAD_PARAMETER, "");
  std::vector<TCmpKeyId> taken;
  // Identifiers are taken from the front until the record's limit is reached or one gives no
  // bytes. Those after that point are not asked for, so a caller has to look up each identifier in
  // the chain, as loadIssuedByRecord does.
  for (int i = 0; i < ids.count() && taken.size() < CMP_SEARCH_MAX_IDS; ++i) {
    TCmpKeyId id = keyIdBytes(ids.at(i)->c_str());
    if (id.empty()) break;
    taken.push_back(std::move(id));
  }
  std::vector<uint8_t> record;
  const int made = cmpMakeSearchRecord(taken, 1, record);
  // Nothing is posted when the record cannot be built.
  if (made != CMP_OK) return cmpResultStatus(static_cast<uint32_t>(made));

  const std::vector<uint8_t> der = cmpWrapRecord(record.data(), record.size());
  const std::string body(der.begin(), der.end());
  std::string reply;
  ZEXSTATUS st = jcmpPostRaw(baseURL_.c_str(), body, reply, JCMP_MEDIA_RECORD);
  TCmpReplyHeader header;
  if (!reply.empty()) {
    STACK_OF(X509)* found = sk_X509_new_null();
    cmpReadReply(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), header, found);
    for (int i = 0; found != nullptr && i < sk_X509_num(found); ++i) chain.addCert(sk_X509_value(found, i), true);
    // This frees the stack together with the certificates in it, so the hand-over to the chain has
    // to come first. A null stack is accepted here, and the loop above tests for it.
    sk_X509_pop_free(found, X509_free);
  }
  // The status of the post stands unless the reply names the search command; then the result in
  // its header replaces it, for better or worse.
  if (header.command == CMP_CMD_SEARCH) st = cmpResultStatus(header.result);
  status_ = st;
  if (zexIsError(st)) {
    message_ = jcmpStatusText(st);
    QV_HLogFmtText(st, zmrTranslateString("Поиск сертификата, ID:'%s', на CMP-сервере '%s'. %s!"),
                   plainHex(taken[0].data(), taken[0].size()).c_str(), loggableURL(baseURL_.c_str()).c_str(),
                   message_.c_str());
  }
  return st;
}

ZEXSTATUS TCjCMPClient::cmpSendObject(const void* data, uint32_t size, int type, const ASN1_STRING* keyId) {
  TCmpKeyId key;
  // Without a given identifier the object is decoded by its type, which also refuses bytes that
  // are not such an object before anything is sent. With a given identifier the bytes go out
  // undecoded.
  if (keyId == nullptr) {
    std::unique_ptr<TZeX509Base> object(buildZeXBase(type));
    const bool decoded = object != nullptr && data != nullptr &&
                         object->d2i(static_cast<const unsigned char*>(data), static_cast<long>(size)) != nullptr &&
                         !object->empty();
    // A failed decode leaves entries in OpenSSL's error queue, which a later call could take for
    // its own.
    ERR_clear_error();
    if (!decoded) return jcmpSetStatus(ZEX_E_BAD_OBJECT_TYPE, "");
    const ASN1_STRING* own = object->getKeyID().get(false);
    // An object without a key identifier is still sent, with an empty key.
    if (own != nullptr) key.assign(ASN1_STRING_get0_data(own), ASN1_STRING_get0_data(own) + ASN1_STRING_length(own));
  } else {
    key.assign(ASN1_STRING_get0_data(keyId), ASN1_STRING_get0_data(keyId) + ASN1_STRING_length(keyId));
  }
  // The text is made before the cut below, so the log shows the whole identifier even when the
  // record carries only its first bytes.
  const TCString keyText = plainHex(key.data(), key.size());
  if (key.size() > CMP_KEY_ID_ROOM) key.resize(CMP_KEY_ID_ROOM);
  const auto head = cmpMakeSendRecord(static_cast<uint32_t>(type), key, size);
  const std::vector<uint8_t> der =
      cmpWrapRecord(head.data(), head.size(), static_cast<const uint8_t*>(data), data != nullptr ? size : 0);
  const std::string body(der.begin(), der.end());
  std::string reply;
  ZEXSTATUS st = jcmpPostRaw(baseURL_.c_str(), body, reply, JCMP_MEDIA_RECORD);
  TCmpReplyHeader header;
  // A reply that cannot be read is reset to a blank header, so that a half-filled one cannot pass
  // for an answer to the send command and the status of the post is kept.
  if (!reply.empty() &&
      cmpReadReply(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), header) != CMP_OK)
    header = TCmpReplyHeader{};
  if (header.command == CMP_CMD_SEND) st = cmpResultStatus(header.result);
  status_ = st;
  const TCString where = loggableURL(baseURL_.c_str());
  if (zexIsError(st)) {
    message_ = jcmpStatusText(st);
    QV_HLogFmtText(st, zmrTranslateString("Отправка запроса на сертификат, ID:'%s', на CMP-сервер '%s'. %s!"),
                   keyText.c_str(), where.c_str(), message_.c_str());
  } else {
    QV_HLogFmtText(st, zmrTranslateString("Запрос на сертификат, ID:'%s', успешно отправлен на CMP-сервер '%s'."),
                   keyText.c_str(), where.c_str());
  }
  return st;
}
