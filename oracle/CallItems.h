/** @file
  Fault and cut lists: comma-separated items "B.J", the driver's J-th call
  of boot B (1 its first), or "B.LJ", its J-th call of the kind with letter
  L (DriverCalls.def; J defaults to 1). The one reader of them: the stand-in
  takes its faults and cuts from fw_cfg with it, the host run from its
  command line. Freestanding.
**/
#pragma once

#include "oracle/DriverCalls.h"

struct CALL_ITEM {
  UINT32 Boot;    // 1 the machine's first boot
  UINT32 Call;    // 1 the first call that counts
  CHAR8  Letter;  // 0: every call of the boot counts; else only calls of this kind
};

// The most items a list may hold, and the most digits a number may have.
constexpr UINT32 CALL_LIST_MAX    = 32;
constexpr UINT32 CALL_ITEM_DIGITS = 6;

/** Reads a number of 1 to CALL_ITEM_DIGITS digits at *Text into *Value; returns false when there is
 * none. **/
constexpr BOOLEAN ReadCallItemNumber(const CHAR8 **Text, UINT32 *Value) {
  UINT32 Digits = 0;
  *Value        = 0;
  for (; **Text >= '0' && **Text <= '9'; (*Text)++) {
    if (++Digits > CALL_ITEM_DIGITS) {
      return false;
    }
    *Value = *Value * 10 + static_cast<UINT32>(**Text - '0');
  }
  return Digits != 0;
}

/**
  Parses List (NUL-terminated) into Items. Returns the number of items (0
  for an empty list), or -1 when an item is malformed, a boot or call is 0,
  or there are more than MaxItems.
**/
constexpr INT32 ParseCallList(const CHAR8 *List, CALL_ITEM *Items, UINT32 MaxItems) {
  UINT32 Count = 0;
  while (*List != 0) {
    CALL_ITEM Item{0, 1, 0};
    if (Count == MaxItems || !ReadCallItemNumber(&List, &Item.Boot) || *List++ != '.') {
      return -1;
    }
    DRIVER_CALL Which{};
    if (DriverCallOfLetter(*List, &Which)) {
      Item.Letter = *List++;
      if (*List >= '0' && *List <= '9' && !ReadCallItemNumber(&List, &Item.Call)) {
        return -1;
      }
    } else if (!ReadCallItemNumber(&List, &Item.Call)) {
      return -1;
    }
    if (Item.Boot == 0 || Item.Call == 0 || (*List != ',' && *List != 0)) {
      return -1;
    }
    if (*List == ',' && *++List == 0) {
      return -1;  // a list does not end in a comma
    }
    Items[Count++] = Item;
  }
  return static_cast<INT32>(Count);
}
