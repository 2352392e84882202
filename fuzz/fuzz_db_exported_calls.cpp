// What an outside program hands the exported database functions: a flat
// record (as pattern, row or deletion key), the date bounds of an enumeration,
// a binary key identifier, and what the plug-in answers (ids of selected rows,
// object images behind a short-buffer answer). A plug-in stand-in in this
// process answers with the input's bytes.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zex/ZeX509.h"
#include "zex/ZeX509API.h"
#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXCrl.h"
#include "zex/ZeXDBCtx.h"
#include "zex/ZeXDBFilter.h"

namespace {

struct Input {
  TZeXObjectRec rec;
  TZeXDBDateBounds bounds;
  uint8_t control = 0;
  std::vector<uint8_t> tail;
};

Input* gInput = nullptr;

uint32_t fakeInit(void** c, const char*, const char*) {
  *c = gInput;
  return 0;
}
uint32_t fakeDeinit(void*) { return 0; }

uint32_t fakeBlob(void*, int32_t, const char* id, void* buffer, uint32_t* size, int32_t) {
  if (id == nullptr || std::strlen(id) > 510) std::abort();  // 255 bytes of key identifier at most
  const auto& image = gInput->tail;
  // The control's low bit makes the first answer short.
  if ((gInput->control & 1) != 0 && *size < 0x10000) {
    gInput->control &= ~1;
    *size = static_cast<uint32_t>(image.size()) + 0x10000;
    return ZEXDB_E_BUFFER_TOO_SMALL;
  }
  if (*size < image.size()) {
    *size = static_cast<uint32_t>(image.size());
    return ZEXDB_E_BUFFER_TOO_SMALL;
  }
  if (!image.empty()) std::memcpy(buffer, image.data(), image.size());
  *size = static_cast<uint32_t>(image.size());
  return 0;
}

uint32_t fakeDescriptor(void*, int32_t, const char*, TZeX509ObjInfo* info, uint32_t*, int32_t) {
  objectRec2ObjectInfo(info, &gInput->rec);
  return 0;
}

uint32_t fakeSelect(void*, TZeXDBDescriptor* pattern, int32_t, void* context, ZeXDBSelectCallback callback, int32_t,
                    const char*) {
  if (pattern == nullptr) std::abort();
  // The tail read as the ids of selected rows, split at zero bytes.
  std::string ids(reinterpret_cast<const char*>(gInput->tail.data()), gInput->tail.size());
  size_t from = 0;
  while (from <= ids.size()) {
    size_t end = ids.find('\0', from);
    if (end == std::string::npos) end = ids.size();
    callback(context, ids.substr(from, end - from).c_str());
    from = end + 1;
  }
  return 0;
}

uint32_t fakePut(void*, TZeXDBDescriptor* row, int32_t, int32_t) {
  TZeXObjectRec back;
  objectInfo2ObjectRec(&back, row);
  if (back.size != ZEX_OBJECT_REC_SIZE || back.SubjectKeyID[64] != 0) std::abort();
  return 0;
}

uint32_t fakeDelete(void*, int32_t, const char* id) { return id != nullptr && std::strlen(id) <= 64 ? 0 : 1; }

uint32_t fakeRecords(void*, TZeXDBFilter* filter, void* context, ZeXDBRowCallback callback, uint32_t*, int32_t) {
  filter->getAdditionalSQLCondition();
  TZeXDBDescriptor row;
  objectRec2ObjectInfo(&row, &gInput->rec);
  filter->matchRecFields(row);
  callback(context, &row);
  return 0;
}

void keyIdSeen(void*, const uint8_t* key) {
  if (key == nullptr || key[0] == 0) std::abort();
}

int32_t recordSeen(void*, const TZeXObjectRec* rec) { return rec->size == ZEX_OBJECT_REC_SIZE ? 0 : (std::abort(), 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TZeXDBCtx* ctx = [] {
    auto* c = new TZeXDBCtx();
    c->x509dbInitialize = fakeInit;
    c->x509dbDeInitialize = fakeDeinit;
    c->x509dbGetObjectBLOB = fakeBlob;
    c->x509dbGetObjectDescriptor = fakeDescriptor;
    c->x509dbSelectObjects = fakeSelect;
    c->x509dbPutObject = fakePut;
    c->x509dbDeleteObject = fakeDelete;
    c->x509dbLoadRecords = fakeRecords;
    return c;
  }();
  static const HZeXDB h = zexHandleRegister(ctx, kZeXDBTag);

  Input in;
  std::memset(&in.rec, 0, sizeof(in.rec));
  std::memset(&in.bounds, 0, sizeof(in.bounds));
  size_t at = 0;
  auto take = [&](void* out, size_t n) {
    const size_t k = std::min(n, size - at);
    std::memcpy(out, data + at, k);
    at += k;
  };
  take(&in.rec, sizeof(in.rec));
  take(&in.bounds, sizeof(in.bounds));
  take(&in.control, 1);
  in.tail.assign(data + at, data + size);
  gInput = &in;
  ctx->connection = &in;

  putRecordIntoBase(h, &in.rec);
  deleteObjectFromBase(h, &in.rec);
  doEnumDBX509Objects(h, &in.rec, recordSeen, nullptr, in.control & 3, 0, (in.control & 4) ? &in.bounds : nullptr);
  ZeXDB_SearchCertificates(h, &in.rec, keyIdSeen, nullptr, 0, (in.control & 8) != 0);
  TZeXObjectRec out;
  ZeXDB_GetX509ObjDescriptor(h, in.rec.objClass, "00", &out);
  if (out.SubjectCommonName[128] != 0) std::abort();

  // A key identifier from the tail (length byte and bytes), as far as the tail holds it.
  if (!in.tail.empty() && in.tail.size() > in.tail[0]) {
    uint8_t buffer[64];
    uint32_t n = sizeof(buffer);
    ZeXDB_GetCertificate(h, in.tail.data(), buffer, &n);
    ZeXDB_GetCertificateDescriptor(h, in.tail.data(), &out, nullptr);
  }
  // Object images: the tail decoded as the object kind the control picks.
  if (in.control & 16) {
    TZeXCrl crl;
    loadObjectFromBase(h, crl, "00");
  } else {
    TZeX509 cert;
    loadObjectFromBase(h, cert, "00");
  }
  gInput = nullptr;
  return 0;
}
