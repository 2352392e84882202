// The signer certificates of update registries that every installation trusts: the
// deployment's own public certificates, DER in Base64. A certificate named by the update
// settings ("extCert") is trusted besides them. Empty entries trust nothing.
extern const char* const kUpdateSigners[3];
const char* const kUpdateSigners[3] = {"", "", ""};
