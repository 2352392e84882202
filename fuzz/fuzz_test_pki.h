// The shared test PKI's root for harnesses that sign: its certificate and its
// DSTU 4145 private key, read where they stand, in a service object of their
// own. Signatures made with it verify in every later process, so signed seeds
// stay valid from run to run.
#pragma once

#include <memory>
#include <vector>

#include "reg_testkit.h"
#include "zex/ZeX509.h"
#include "zex/ZeXMemCsp.h"

struct FuzzTestRoot {
  std::vector<unsigned char> der;
  std::unique_ptr<TZeX509> cert;
  TZeXMemCsp csp;

  // False when the samples are missing or the key does not load (no engine).
  bool load() {
    der = regtest::sample("testpki-root.cer");
    if (der.empty()) return false;
    cert = std::make_unique<TZeX509>(der.data(), static_cast<int>(der.size()));
    if (cert->getCert() == nullptr) return false;
    ze::EvpPkeyPtr key = regtest::testRootKey(cert->getCert());
    if (!key) return false;
    csp.addKey(key.release(), cert->getSubjectKeyIdRef());
    csp.certificates().addCert(cert.get(), true);
    cert->setCSP(&csp);
    return true;
  }
};
