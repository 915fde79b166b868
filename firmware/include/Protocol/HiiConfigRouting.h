// SPDX-License-Identifier: BSD-2-Clause
// EFI_HII_CONFIG_ROUTING_PROTOCOL: routes configuration strings to the drivers
// that own the storage, and converts between a driver's binary block and the
// ConfigRequest / ConfigResp text (GUID=...&NAME=...&PATH=... followed by
// &OFFSET=...&WIDTH=...[&VALUE=...] elements).
#pragma once

#include "Base.h"
#include "Protocol/DevicePath.h"
#include "Uefi/HiiPackages.h"

// Describes the table that stands between callers with configuration text and the drivers that
// hold the settings. ExtractConfig, ExportConfig and RouteConfig pass strings to and from drivers,
// while BlockToConfig and ConfigToBlock only translate between text and a binary block handed in
// by the caller. A driver can therefore answer a request by filling its block and calling
// BlockToConfig, and take new settings by calling ConfigToBlock on the string it was given.
#define EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID                                       \
  {                                                                                \
    0x587E72D7, 0xCC50, 0x4F79, { 0x82, 0x09, 0xCA, 0x29, 0x1F, 0xC1, 0xA1, 0x0F } \
  }

struct EFI_HII_CONFIG_ROUTING_PROTOCOL;

// Progress points into Request, so the caller keeps that string until it has looked at the
// position.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXTRACT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                   CONST EFI_STRING Request, EFI_STRING *Progress,
                                                   EFI_STRING *Results);
// There is no request argument, because the result covers the configuration of the whole platform.
typedef EFI_STATUS(EFIAPI *EFI_HII_EXPORT_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                  EFI_STRING *Results);
// Configuration may join parts for several drivers; the GUID, NAME and PATH at the head of each
// part choose the driver that gets it.
typedef EFI_STATUS(EFIAPI *EFI_HII_ROUTE_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                 CONST EFI_STRING Configuration,
                                                 EFI_STRING *Progress);
// ConfigRequest plus Block gives *Config, a ConfigResp in pool that the caller
// frees.
typedef EFI_STATUS(EFIAPI *EFI_HII_BLOCK_TO_CONFIG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    CONST EFI_STRING ConfigRequest,
                                                    CONST UINT8 *Block, CONST UINTN BlockSize,
                                                    EFI_STRING *Config, EFI_STRING *Progress);
// The VALUE elements of ConfigResp into Block; *BlockSize is in and out.
typedef EFI_STATUS(EFIAPI *EFI_HII_CONFIG_TO_BLOCK)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                    CONST EFI_STRING ConfigResp, UINT8 *Block,
                                                    UINTN *BlockSize, EFI_STRING *Progress);
// Guid, Name and DevicePath narrow the search, and a null one matches any value. AltCfgId is a
// pointer because null asks for the current settings, which must stay distinct from ID 0.
typedef EFI_STATUS(EFIAPI *EFI_HII_GET_ALT_CFG)(CONST EFI_HII_CONFIG_ROUTING_PROTOCOL *This,
                                                CONST EFI_STRING ConfigResp, CONST EFI_GUID *Guid,
                                                CONST EFI_STRING Name,
                                                CONST EFI_DEVICE_PATH_PROTOCOL *DevicePath,
                                                CONST UINT16 *AltCfgId, EFI_STRING *AltCfgResp);

struct EFI_HII_CONFIG_ROUTING_PROTOCOL {
  EFI_HII_EXTRACT_CONFIG ExtractConfig;
  EFI_HII_EXPORT_CONFIG ExportConfig;
  EFI_HII_ROUTE_CONFIG RouteConfig;
  EFI_HII_BLOCK_TO_CONFIG BlockToConfig;
  EFI_HII_CONFIG_TO_BLOCK ConfigToBlock;
  EFI_HII_GET_ALT_CFG GetAltConfig;
};
static_assert(sizeof(EFI_HII_CONFIG_ROUTING_PROTOCOL) == 48);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, RouteConfig) == 16);
// Three 8-byte pointers come before this one: 3 * 8 = 24.
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, BlockToConfig) == 24);
static_assert(offsetof(EFI_HII_CONFIG_ROUTING_PROTOCOL, ConfigToBlock) == 32);
