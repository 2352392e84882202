// Texts of the registration centre server's statuses (facility 0x09): the server's own
// answers, the failures of its mail and message-queue transport, and the HTTP statuses of
// the registration service, which sit in the facility as 0xC0900000 + status + 200.
#pragma once

#include <cstdint>

// The translated text of a status of the facility, or the translated "Неизвестный код".
// The text belongs to the translation table or the program's constant data.
const char* caServerStatusText(uint32_t status);

// The facility's code of an HTTP status of the registration service.
constexpr uint32_t caHttpStatus(unsigned httpStatus) { return 0xC0900000u + httpStatus + 200u; }

// Registers caServerStatusText with the runtime library's message registry under "CA",
// caption "Сервер" (also for the field of its two critical codes, 0xC89000xx). Registering
// again changes nothing that matters.
void registerCAServerMessages();
