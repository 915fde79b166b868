/*
 * Turns a status into its symbolic name by using the code, without the error bit, as an index into
 * one of two tables, and falls back to hexadecimal for codes that have no name.
 */
#include "StatusName.h"

#include <cstdio>

namespace corvane::sim::uefi {

std::string StatusName(EFI_STATUS status) {
  // The position in the table is the error code, so an entry must not be moved or dropped. The
  // null at 0 and those at 29 and 30 hold the places of codes without a name.
  static const char *const kErrors[] = {nullptr,
                                        "EFI_LOAD_ERROR",
                                        "EFI_INVALID_PARAMETER",
                                        "EFI_UNSUPPORTED",
                                        "EFI_BAD_BUFFER_SIZE",
                                        "EFI_BUFFER_TOO_SMALL",
                                        "EFI_NOT_READY",
                                        "EFI_DEVICE_ERROR",
                                        "EFI_WRITE_PROTECTED",
                                        "EFI_OUT_OF_RESOURCES",
                                        "EFI_VOLUME_CORRUPTED",
                                        "EFI_VOLUME_FULL",
                                        "EFI_NO_MEDIA",
                                        "EFI_MEDIA_CHANGED",
                                        "EFI_NOT_FOUND",
                                        "EFI_ACCESS_DENIED",
                                        "EFI_NO_RESPONSE",
                                        "EFI_NO_MAPPING",
                                        "EFI_TIMEOUT",
                                        "EFI_NOT_STARTED",
                                        "EFI_ALREADY_STARTED",
                                        "EFI_ABORTED",
                                        "EFI_ICMP_ERROR",
                                        "EFI_TFTP_ERROR",
                                        "EFI_PROTOCOL_ERROR",
                                        "EFI_INCOMPATIBLE_VERSION",
                                        "EFI_SECURITY_VIOLATION",
                                        "EFI_CRC_ERROR",
                                        "EFI_END_OF_MEDIA",
                                        nullptr,
                                        nullptr,
                                        "EFI_END_OF_FILE",
                                        "EFI_INVALID_LANGUAGE",
                                        "EFI_COMPROMISED_DATA"};
  // Warnings are numbered from 1 on their own, without the error bit, so code 5 is
  // EFI_WARN_STALE_DATA here but EFI_BUFFER_TOO_SMALL among the errors.
  static const char *const kWarnings[] = {nullptr,
                                          "EFI_WARN_UNKNOWN_GLYPH",
                                          "EFI_WARN_DELETE_FAILURE",
                                          "EFI_WARN_WRITE_FAILURE",
                                          "EFI_WARN_BUFFER_TOO_SMALL",
                                          "EFI_WARN_STALE_DATA"};
  if (status == EFI_SUCCESS) return "EFI_SUCCESS";
  // Clearing the top bit leaves the plain code: 0x800000000000000E becomes 14, which is
  // EFI_NOT_FOUND.
  const EFI_STATUS index = status & ~MAX_BIT;
  // The bound is tested before the table is read, and the null test sends the gaps on to the
  // hexadecimal form.
  if (EFI_ERROR(status) && index < sizeof(kErrors) / sizeof(kErrors[0]) &&
      kErrors[index] != nullptr) {
    return kErrors[index];
  }
  if (!EFI_ERROR(status) && index < sizeof(kWarnings) / sizeof(kWarnings[0]) &&
      kWarnings[index] != nullptr) {
    return kWarnings[index];
  }
  char buf[32];
  // Prints the whole status, not the index, so the error bit stays visible: error 29 gives
  // 0x800000000000001d, warning 6 gives 0x6. The longest result, 18 characters and the terminator,
  // fits the buffer.
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(status));
  return buf;
}

}  // namespace corvane::sim::uefi
