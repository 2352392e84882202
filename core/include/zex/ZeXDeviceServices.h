// What the key containers and the media's storage objects ask of the device
// layer: a storage object for a device path, its release, the progress text
// shown while a medium works, the PIN asked again, the default password and
// the media types a device library adds.
// The device layer sits in the API library above the containers, so they reach
// it only through this interface, which the API library fills in at its
// start-up. Until then no device is offered, no progress is shown, no PIN is
// asked, no password is the default and no media type is added.
#pragma once

#include <cstdint>

#include "zelrtl2/tcstring.h"
#include "zex/ZeXDevStorage.h"

// A media type: its identifier prefix and captions.
struct TCMediaDescriptor {
  tagTZeXCFSMediatype mediaType = 0;
  TCString prefix;
  TCString caption;
  TCString text;
  uint32_t options = 0;
};

class ZeXDeviceServices {
 public:
  // The storage object of a device path ("@:label", "#:label", "$:label"),
  // null when no kind serves it; given back through destroyDevice.
  virtual TZeXBaseDevStorage* createDevice(const char* path) const = 0;
  virtual void destroyDevice(TZeXBaseDevStorage* device) const = 0;
  // Shows the progress text until hideProgress.
  virtual void showProgress(const char* text) const = 0;
  virtual void hideProgress() const = 0;
  // Asks the PIN again through the PIN callback into a buffer of
  // ZEX_PIN_BUFFER_SIZE characters; false when there is none or it declines.
  virtual bool askPin(char* buffer) const = 0;
  // Whether the PIN is the device kinds' default password (never when none is set).
  virtual bool isDefaultPassword(const char* pin) const = 0;
  // Adds a media type to the media registry (a type known already stays as it
  // was); device libraries add theirs when the device layer first uses them.
  virtual void registerMedia(const TCMediaDescriptor& descriptor) const = 0;

 protected:
  // Never deleted through the interface: the services are static objects, and
  // a trivial destructor keeps them callable until their library goes.
  ~ZeXDeviceServices() = default;
};

// The services in place (the neutral ones before start-up).
const ZeXDeviceServices& zexDeviceServices();
// Puts services in place (null: the neutral ones again); gives the previous.
const ZeXDeviceServices* zexSetDeviceServices(const ZeXDeviceServices* services);
