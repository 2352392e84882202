// The flat record of the exported interface as an outside program hands it in:
// any 2409 bytes (texts without terminators included) into the object
// information and back, through the record functions too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zex/ZeX509ObjInfo.h"
#include "zex/ZeXObjectRec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TZeXObjectRec rec;
  std::memset(&rec, 0, sizeof(rec));
  std::memcpy(&rec, data, size < sizeof(rec) ? size : sizeof(rec));
  TZeX509ObjInfo info;
  objectRec2ObjectInfo(&info, &rec);
  info.setupUsedFields();
  TZeXObjectRec out;
  objectInfo2ObjectRec(&out, &info);
  // Every text written back is terminated within its field.
  if (out.SubjectCommonName[128] != 0 || out.TelephoneNumber[128] != 0 || out.Unzr[32] != 0) std::abort();
  ZeXRec_setUsedFieldsDef(&rec);
  if (size > sizeof(rec)) {
    const size_t n = size - sizeof(rec);
    std::string text(reinterpret_cast<const char*>(data + sizeof(rec)), n);
    ZeXRec_setSubjectCommonName(&out, text.c_str());
    if (n >= 1u + data[sizeof(rec)])
      ZeXRec_setSubjectKeyIDBin(&out, reinterpret_cast<const unsigned char*>(data + sizeof(rec)));
  }
  return 0;
}
