// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Fault and cut lists: comma-separated items "B.J", the driver's J-th call
  of boot B (1 its first), or "B.LJ", its J-th call of the kind with letter
  L (DriverCalls.def; J defaults to 1). A fault list fails every call it
  names, any number in a boot, each run of the boot; a cut list is taken in
  order, its next item ending the run right after its call (the
  interrupted boot then runs again, and the item after applies). A fault
  and a cut may name the same call: it fails, then the power goes.

  The one reader of them and the one statement of how they apply: the
  stand-in takes its lists from fw_cfg, the host run and the rules' model
  from the command line. An item that cannot be applied is refused, the
  refusal naming it (CALL_ITEM_ERROR): no side drops an item. Freestanding.
**/
#pragma once

#include "bench/tables/DriverCalls.h"

struct CALL_ITEM {
  UINT32 Boot;    // 1 the machine's first boot
  UINT32 Call;    // 1 the first call that counts
  CHAR8  Letter;  // 0: every call of the boot counts; else only calls of this kind
};

// The most items a list may hold, and the most digits a number may have.
constexpr UINT32 CALL_LIST_MAX    = 32;
constexpr UINT32 CALL_ITEM_DIGITS = 6;
// The longest item as text ("999999.V999999") with its NUL.
constexpr UINTN CALL_ITEM_TEXT = 2 * CALL_ITEM_DIGITS + 3;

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

/** Writes Value's digits at Text[*Length], as far as Size allows. **/
constexpr VOID WriteCallItemNumber(UINT32 Value, CHAR8 *Text, UINTN Size, UINTN *Length) {
  CHAR8 Digits[10] = {};
  UINTN Count      = 0;
  do {
    Digits[Count++] = static_cast<CHAR8>('0' + Value % 10);
    Value /= 10;
  } while (Value != 0);
  while (Count != 0 && *Length + 1 < Size) {
    Text[(*Length)++] = Digits[--Count];
  }
}

/** Writes Item as a list reads it ("2.V1", "1.7") into Text, NUL-terminated; returns its length.
 * **/
constexpr UINTN FormatCallItem(const CALL_ITEM &Item, CHAR8 *Text, UINTN Size) {
  UINTN Length = 0;
  WriteCallItemNumber(Item.Boot, Text, Size, &Length);
  if (Length + 1 < Size) {
    Text[Length++] = '.';
  }
  if (Item.Letter != 0 && Length + 1 < Size) {
    Text[Length++] = Item.Letter;
  }
  WriteCallItemNumber(Item.Call, Text, Size, &Length);
  Text[Length] = 0;
  return Length;
}

/** Whether Item names a call that is its boot's Call-th, and the OfKind-th of its kind Which. **/
constexpr BOOLEAN CallItemMatches(const CALL_ITEM &Item, UINT32 Call, DRIVER_CALL Which,
                                  UINT32 OfKind) {
  return Item.Letter == 0 ? Item.Call == Call
                          : Item.Letter == DriverCallLetter(Which) && Item.Call == OfKind;
}

// Why an item cannot be applied. Before any run, from the lists alone:
// NoSuchBoot, Duplicate (fault lists), OutOfOrder (cut lists), NeverFails
// (a fault item of a kind that never fails). In a run: NeverFails (a fault
// item whose call turns out to be of such a kind), SameCall, NoSuchCall.
enum class CALL_ITEM_ERROR : UINT8 {
  None,
  NoSuchBoot,
  Duplicate,
  OutOfOrder,
  NeverFails,
  SameCall,
  NoSuchCall,
};

/** The error as one word, for report lines. **/
constexpr const CHAR8 *CallItemErrorWord(CALL_ITEM_ERROR Error) {
  switch (Error) {
    case CALL_ITEM_ERROR::None: return "none";
    case CALL_ITEM_ERROR::NoSuchBoot: return "no-such-boot";
    case CALL_ITEM_ERROR::Duplicate: return "duplicate";
    case CALL_ITEM_ERROR::OutOfOrder: return "out-of-order";
    case CALL_ITEM_ERROR::NeverFails: return "never-fails";
    case CALL_ITEM_ERROR::SameCall: return "same-call";
    case CALL_ITEM_ERROR::NoSuchCall: return "no-such-call";
  }
  return "?";
}

/** What the error says of the item, for messages. **/
constexpr const CHAR8 *CallItemErrorMeaning(CALL_ITEM_ERROR Error) {
  switch (Error) {
    case CALL_ITEM_ERROR::None: return "is applied";
    case CALL_ITEM_ERROR::NoSuchBoot: return "names a boot past the plan's last";
    case CALL_ITEM_ERROR::Duplicate: return "is given twice";
    case CALL_ITEM_ERROR::OutOfOrder: return "names an earlier boot than the cut before it";
    case CALL_ITEM_ERROR::NeverFails:
      return "names a call that never fails where the driver makes it "
             "(bench/tables/DriverCalls.def)";
    case CALL_ITEM_ERROR::SameCall: return "names a call another fault item already fails";
    case CALL_ITEM_ERROR::NoSuchCall: return "matches no call of its boot's run";
  }
  return "?";
}

// An item refused: the error, the item, and whether it is a cut item.
struct CALL_ITEM_REFUSAL {
  CALL_ITEM_ERROR Error;
  BOOLEAN         InCuts;
  CALL_ITEM       Item;
};

/** Notes the refusal of Item for Error in *Refusal, unless one is noted already. **/
constexpr VOID RefuseCallItem(CALL_ITEM_REFUSAL *Refusal, CALL_ITEM_ERROR Error, BOOLEAN InCuts,
                              const CALL_ITEM &Item) {
  if (Refusal->Error == CALL_ITEM_ERROR::None) {
    *Refusal = {Error, InCuts, Item};
  }
}

/** Writes the refusal as one word ("fault:1.99:no-such-call") into Text; returns its length. **/
constexpr UINTN FormatCallItemRefusal(const CALL_ITEM_REFUSAL &Refusal, CHAR8 *Text, UINTN Size) {
  UINTN Length = 0;
  for (const CHAR8 *Part = Refusal.InCuts ? "cut:" : "fault:"; *Part != 0 && Length + 1 < Size;) {
    Text[Length++] = *Part++;
  }
  Length += FormatCallItem(Refusal.Item, Text + Length, Size - Length);
  for (const CHAR8 *Part = ":"; *Part != 0 && Length + 1 < Size;) {
    Text[Length++] = *Part++;
  }
  for (const CHAR8 *Part = CallItemErrorWord(Refusal.Error); *Part != 0 && Length + 1 < Size;) {
    Text[Length++] = *Part++;
  }
  Text[Length] = 0;
  return Length;
}

/**
  Checks the lists against a plan of Boots boots before any run. Returns
  false, the first item no run can apply in *Refusal, when one is found.
**/
constexpr BOOLEAN CheckCallLists(const CALL_ITEM *Faults, UINT32 FaultCount, const CALL_ITEM *Cuts,
                                 UINT32 CutCount, UINT32 Boots, CALL_ITEM_REFUSAL *Refusal) {
  for (UINT32 Index = 0; Index < FaultCount; Index++) {
    const CALL_ITEM &Item  = Faults[Index];
    DRIVER_CALL      Which = DRIVER_CALL::AllocatePool;
    if (Item.Boot > Boots) {
      RefuseCallItem(Refusal, CALL_ITEM_ERROR::NoSuchBoot, false, Item);
    } else if (Item.Letter != 0 && DriverCallOfLetter(Item.Letter, &Which) &&
               !DriverCallCanFail(Which)) {
      RefuseCallItem(Refusal, CALL_ITEM_ERROR::NeverFails, false, Item);
    }
    for (UINT32 Earlier = 0; Earlier < Index; Earlier++) {
      if (Faults[Earlier].Boot == Item.Boot && Faults[Earlier].Call == Item.Call &&
          Faults[Earlier].Letter == Item.Letter) {
        RefuseCallItem(Refusal, CALL_ITEM_ERROR::Duplicate, false, Item);
      }
    }
  }
  for (UINT32 Index = 0; Index < CutCount; Index++) {
    if (Cuts[Index].Boot > Boots) {
      RefuseCallItem(Refusal, CALL_ITEM_ERROR::NoSuchBoot, true, Cuts[Index]);
    } else if (Index != 0 && Cuts[Index].Boot < Cuts[Index - 1].Boot) {
      RefuseCallItem(Refusal, CALL_ITEM_ERROR::OutOfOrder, true, Cuts[Index]);
    }
  }
  return Refusal->Error == CALL_ITEM_ERROR::None;
}

// One run of one boot as the lists apply to it: the boot's fault items,
// the cut item armed for the run, the calls counted so far, and the first
// item the run could not apply. Zero is a run with nothing armed.
struct BOOT_RUN_ITEMS {
  CALL_ITEM         Faults[CALL_LIST_MAX];
  UINT32            FaultCount;
  UINT32            FailedAt[CALL_LIST_MAX];  // the run's call each fault item failed, 0 none
  CALL_ITEM         Cut;
  BOOLEAN           Cutting;  // Cut is armed: the run ends right after its call
  BOOLEAN           Ended;    // the power went: no later call counts
  UINT32            Calls;
  UINT32            KindCalls[DRIVER_CALL_KINDS];
  CALL_ITEM_REFUSAL Refusal;
};

/**
  Arms *Run for a run of Boot: the items of Faults that name it, and
  NextCut (the cut list's next item; NULL when none is left) when it names it.
**/
constexpr VOID StartBootRun(BOOT_RUN_ITEMS *Run, UINT32 Boot, const CALL_ITEM *Faults,
                            UINT32 FaultCount, const CALL_ITEM *NextCut) {
  *Run = BOOT_RUN_ITEMS{};
  for (UINT32 Index = 0; Index < FaultCount && Run->FaultCount < CALL_LIST_MAX; Index++) {
    if (Faults[Index].Boot == Boot) {
      Run->Faults[Run->FaultCount++] = Faults[Index];
    }
  }
  if (NextCut != nullptr && NextCut->Boot == Boot) {
    Run->Cut     = *NextCut;
    Run->Cutting = true;
  }
}

/**
  Counts the run's next call, of Which. Returns true when a fault item
  names it; sets *CutAfter when the armed cut does, the power going right
  after it returns. A fault item naming a call that never fails, or one
  that an earlier item fails already, is not applied: it is the run's refusal.
**/
constexpr BOOLEAN BootRunCall(BOOT_RUN_ITEMS *Run, DRIVER_CALL Which, BOOLEAN *CutAfter) {
  *CutAfter = false;
  if (Run->Ended) {
    return false;
  }
  const UINT32 Call   = ++Run->Calls;
  const UINT32 OfKind = ++Run->KindCalls[static_cast<UINTN>(Which)];
  BOOLEAN      Fails  = false;
  for (UINT32 Index = 0; Index < Run->FaultCount; Index++) {
    const CALL_ITEM &Item = Run->Faults[Index];
    if (Run->FailedAt[Index] != 0 || !CallItemMatches(Item, Call, Which, OfKind)) {
      continue;
    }
    if (!DriverCallCanFail(Which)) {
      RefuseCallItem(&Run->Refusal, CALL_ITEM_ERROR::NeverFails, false, Item);
    } else if (Fails) {
      RefuseCallItem(&Run->Refusal, CALL_ITEM_ERROR::SameCall, false, Item);
    } else {
      Run->FailedAt[Index] = Call;
      Fails                = true;
    }
  }
  if (Run->Cutting && CallItemMatches(Run->Cut, Call, Which, OfKind)) {
    *CutAfter  = true;
    Run->Ended = true;
  }
  return Fails;
}

/**
  Ends a run that no cut ended: a fault item that failed none of its
  calls, or the armed cut, is refused. Returns false when the run refused an item.
**/
constexpr BOOLEAN EndBootRun(BOOT_RUN_ITEMS *Run) {
  if (!Run->Ended) {
    for (UINT32 Index = 0; Index < Run->FaultCount; Index++) {
      if (Run->FailedAt[Index] == 0) {
        RefuseCallItem(&Run->Refusal, CALL_ITEM_ERROR::NoSuchCall, false, Run->Faults[Index]);
      }
    }
    if (Run->Cutting) {
      RefuseCallItem(&Run->Refusal, CALL_ITEM_ERROR::NoSuchCall, true, Run->Cut);
    }
  }
  return Run->Refusal.Error == CALL_ITEM_ERROR::None;
}
