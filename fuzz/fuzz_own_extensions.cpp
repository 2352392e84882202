// Extension values from outside bytes: the system's own extensions (key
// medium, profile, yes/no mark, key-agreement parameters), QC statements with
// their information, subject directory attributes and the standard extensions
// the system prints itself. The first byte picks the extension, the rest is
// its value; everything the list reads from it and every text is made.
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>

#include "zex/ZeX509Ext.h"
#include "zex/ZeX509Routines.h"
#include "zex/ZeXOwnExt.h"
#include "zex/objects.h"
#include "zex/zelmar_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (zexCreateSystemObjects(), ZeX_OSSLInit(), setTranslatedBitNames(), true);
  (void)started;
  if (size < 1) return 0;
  const int nids[] = {zexNid(zexobj::tokenInfo),   zexNid(zexobj::zelmarProfileID), zexNid(zexobj::hiddenCert),
                      zexNid(zexobj::kaParams),    NID_qcStatements,                NID_subject_directory_attributes,
                      NID_subject_key_identifier,  NID_authority_key_identifier,    NID_crl_distribution_points,
                      NID_freshest_crl,            NID_info_access,                 NID_sinfo_access,
                      NID_key_usage,               NID_netscape_cert_type,          NID_subject_alt_name,
                      NID_ext_key_usage,           NID_certificate_policies,        zexNid(zexobj::zelmarUID)};
  const int nid = nids[data[0] % (sizeof nids / sizeof nids[0])];
  if (nid == 0) return 0;
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(value, data + 1, static_cast<int>(size - 1));
  X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, (data[0] & 0x80) != 0, value);
  ASN1_OCTET_STRING_free(value);
  if (ext == nullptr) return 0;

  TX509v3ExtList list;
  x509v3ext* e = list.addExt(ext);
  (void)e->getValue(false);
  (void)e->getHtml(false);
  (void)list.getEKUFlags();
  (void)list.isTLSCert();
  (void)list.getKU();
  (void)list.getQCStatementFlags();
  (void)list.is_private_cert();
  (void)getProfileID(&list);
  TCString profile;
  getProfileIDStr(&list, profile);
  if (X509_ALGOR* ka = list.getKAExtPars()) X509_ALGOR_free(ka);
  TCStringList policies;
  (void)getPolicyShortNames(&list, policies);
  STACK_OF(X509_EXTENSION)* stack = list.makeExtStack();
  TCStringList urls;
  (void)getCDPList(stack, urls, 0x10F, 0);
  sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
  // Changes made on top of what was read.
  list.addQCStatements("uaQcs,qcRetentionPeriod=5");
  list.delQCStatement("uaQcs");
  list.delEKUTempFlag();
  list.chageKU(1, 0x10);
  return 0;
}
