// SPDX-License-Identifier: BSD-2-Clause
// The platform's form browser, on the firmware console: it reads a form set
// from the HII layer, shows the form's title, its read-only text, its one-of
// question with the options and its actions, reads the current values
// through the routing protocol's ExtractConfig, and on an action calls the
// driver's Callback and, when the driver asks for a submit, RouteConfig with
// the edited block, after which it reads the values again (a resolution
// committed for the next boot shows as pending). A setup script drives it
// (see PlatformServices.h), or the keyboard: Up and Down choose a line, Left,
// Right and Enter change the one-of, Enter presses an action, Esc leaves
// without submitting. Each step is one line on the debug console.
#include "ConfigText.h"
#include "DebugLine.h"
#include "FormValues.h"
#include "FormWalk.h"
#include "FramebufferText.h"
#include "Platform.h"
#include "PlatformServices.h"
#include "SetupScript.h"

namespace {

// UTF-16 units including the NUL. It is also the row length handed to FramebufferTextShow.
constexpr UINTN kMaxText = 80;

// State of one browser run. Edits change only Block; the driver sees them when Submit routes the
// block, so leaving by another way drops them.
struct Browser {
  const FormsRecord *Record;
  FormSetView View;
  EFI_HII_CONFIG_ROUTING_PROTOCOL *Routing;
  EFI_HII_CONFIG_ACCESS_PROTOCOL *Access;
  CHAR16 *Request;  // header and one element per question of the varstore
  // Fixed in size, so RunFormBrowser refuses a form whose varstore is larger than this before
  // values are read into it.
  UINT8 Block[kMaxFormBlock];
  // Set by Press when the driver asks to leave; the keyboard loop and the script loop both test
  // it.
  bool Done;

  FormValues Values() { return {Routing, Request, Block, View.VarStoreSize}; }
};

// A string of the form set in its first language; "?" when there is none.
void GetText(const Browser &B, UINT16 Id, CHAR16 (&Out)[kMaxText]) {
  // In bytes, as GetString expects: 160 for 80 units. A string that does not fit makes the call
  // fail and shows as "?".
  UINTN Size = sizeof(Out);
  EFI_HII_STRING_PROTOCOL *Strings = HiiStrings();
  char Language[16] = "en-US";
  UINTN LanguageSize = sizeof(Language);
  if (!EFI_ERROR(Strings->GetLanguages(Strings, B.Record->Handle, Language, &LanguageSize))) {
    for (UINTN K = 0; K < sizeof(Language); ++K) {
      // The languages come as one list separated by semicolons. Cutting "en-US;fr-FR" at the
      // semicolon leaves "en-US" for GetString.
      if (Language[K] == ';') Language[K] = '\0';
    }
  }
  // String id 0 stands for no string, so it is not looked up.
  if (Id == 0 || EFI_ERROR(Strings->GetString(Strings, Language, B.Record->Handle, Id, Out, &Size,
                                               nullptr))) {
    Out[0] = u'?';
    Out[1] = u'\0';
  }
}

// B is a piece of a script line without a NUL of its own, hence Length. The last test refuses an A
// that goes on after the match.
bool SameText(const CHAR16 *A, const char *B, UINTN Length) {
  for (UINTN K = 0; K < Length; ++K) {
    if (A[K] != static_cast<CHAR16>(B[K])) return false;
  }
  return A[Length] == u'\0';
}
bool TextStartsWith(const CHAR16 *A, const char *Prefix) {
  for (UINTN K = 0; Prefix[K] != '\0'; ++K) {
    if (A[K] != static_cast<CHAR16>(Prefix[K])) return false;
  }
  return true;
}

// Little-endian: bytes 00 04 with width 2 read as 0x0400, or 1024. The item must lie within the
// block, which InVarStore tests.
UINT64 ReadValue(const Browser &B, const FormItem &Item) {
  UINT64 V = 0;
  for (UINTN K = Item.Width; K > 0; --K) V = V << 8 | B.Block[Item.VarOffset + K - 1];
  return V;
}
// Stores the low Width bytes of V, lowest first, and drops the rest: 0x12345 in two bytes becomes
// 45 23.
void WriteValue(Browser &B, const FormItem &Item, UINT64 V) {
  for (UINTN K = 0; K < Item.Width; ++K) B.Block[Item.VarOffset + K] = static_cast<UINT8>(V >> (8 * K));
}
// The option whose value the block holds; the first when none does.
UINTN CurrentOption(const Browser &B, const FormItem &Item) {
  UINT64 V = ReadValue(B, Item);
  for (UINTN K = 0; K < Item.OptionCount; ++K) {
    if (B.View.Options[Item.FirstOption + K].Value == V) return K;
  }
  return 0;
}
// Actions have no storage. For the others the whole field must fit: in a varstore of 8 bytes,
// offset 6 with width 2 passes, and offset 7 does not.
bool InVarStore(const Browser &B, const FormItem &Item) {
  return Item.Kind != FormItemKind::Action && Item.VarStoreId == B.View.VarStoreId &&
         Item.VarOffset + Item.Width <= B.View.VarStoreSize;
}

// Builds the request for every question of the varstore.
bool BuildRequest(Browser &B) {
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  if (EFI_ERROR(gPlatformBS->HandleProtocol(B.Record->DriverHandle, &gDevicePathGuid,
                                            reinterpret_cast<void **>(&Path))))
    return false;
  const auto *PathBytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN PathSize = DevicePathSize(Path);
  UINTN Length = WriteConfigHeader(nullptr, B.View.VarStoreGuid, B.View.VarStoreName, PathBytes, PathSize);
  for (UINTN I = 0; I < B.View.ItemCount; ++I) {
    const FormItem &Item = B.View.Items[I];
    if (InVarStore(B, Item)) Length += WriteRequestElement(nullptr, Item.VarOffset, Item.Width);
  }
  B.Request = static_cast<CHAR16 *>(PoolAllocate((Length + 1) * sizeof(CHAR16)));
  if (B.Request == nullptr) return false;
  // At is where the next element goes; each element overwrites the NUL left by the one before.
  UINTN At = WriteConfigHeader(B.Request, B.View.VarStoreGuid, B.View.VarStoreName, PathBytes, PathSize);
  for (UINTN I = 0; I < B.View.ItemCount; ++I) {
    const FormItem &Item = B.View.Items[I];
    if (InVarStore(B, Item)) At += WriteRequestElement(B.Request + At, Item.VarOffset, Item.Width);
  }
  return true;
}

// Logs both steps of a read, fetching the text from the driver and converting it to the block, and
// tells the caller whether the values can be used.
bool LogRead(const FormValuesRead &R) {
  (Line() << "shim: browser: ExtractConfig ").Hex(R.Extract).Send();
  if (EFI_ERROR(R.ToBlock)) {
    (Line() << "shim: browser: the driver's results do not fit its varstore: ")
        .Hex(R.ToBlock)
        .Send();
  }
  return R.Read();
}

void LogItem(const Browser &B, const FormItem &Item) {
  CHAR16 Prompt[kMaxText], Value[kMaxText];
  GetText(B, Item.Prompt, Prompt);
  Line L;
  L << "shim: browser: ";
  switch (Item.Kind) {
    case FormItemKind::String: {
      const auto *Text = reinterpret_cast<const CHAR16 *>(B.Block + Item.VarOffset);
      UINTN K = 0;
      // Stops at a NUL, at the end of the field or when Value is full, keeping room for the
      // terminator. A field of 8 bytes gives at most four characters and need not contain a NUL.
      for (; K + 1 < kMaxText && 2 * (K + 1) <= Item.Width && Text[K] != u'\0'; ++K) Value[K] = Text[K];
      Value[K] = u'\0';
      L << "text \"" << Prompt << "\" = \"" << Value << "\"";
      break;
    }
    case FormItemKind::OneOf:
      L << "one-of \"" << Prompt << "\" options";
      for (UINTN K = 0; K < Item.OptionCount; ++K) {
        GetText(B, B.View.Options[Item.FirstOption + K].Text, Value);
        // The current option is marked by index, not by value, so only one gets brackets even if
        // two options share a value.
        L << (K == CurrentOption(B, Item) ? " [" : " ") << Value << (K == CurrentOption(B, Item) ? "]" : "");
      }
      break;
    case FormItemKind::Action:
      L << "action \"" << Prompt << "\"";
      break;
  }
  L.Send();
}

// The edited block back to the driver, and what it holds then: its read-only
// texts are logged again with the values read after the submit.
void Submit(Browser &B) {
  const FormValuesSubmit S = SubmitFormValues(B.Values());
  if (EFI_ERROR(S.ToConfig)) {
    (Line() << "shim: browser: BlockToConfig ").Hex(S.ToConfig).Send();
    return;
  }
  (Line() << "shim: browser: RouteConfig ").Hex(S.Route).Send();
  if (!S.Reread || !LogRead(S.Again)) return;
  for (UINTN I = 0; I < B.View.ItemCount; ++I) {
    if (B.View.Items[I].Kind == FormItemKind::String && InVarStore(B, B.View.Items[I]))
      LogItem(B, B.View.Items[I]);
  }
}

// Tells the driver that an action was chosen and lets its answer decide what follows: submit and
// stay, submit and leave, or leave.
void Press(Browser &B, const FormItem &Item) {
  EFI_IFR_TYPE_VALUE Value = {};
  // Preset to NONE, so a callback that leaves the request alone keeps the form open with nothing
  // submitted.
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  EFI_STATUS Status = B.Access->Callback(B.Access, EFI_BROWSER_ACTION_CHANGED, Item.QuestionId,
                                         EFI_IFR_TYPE_ACTION, &Value, &Request);
  Line L;
  L << "shim: browser: Callback(CHANGED, question ";
  L.Dec(Item.QuestionId) << ") ";
  L.Hex(Status) << ", action request ";
  L.Dec(Request).Send();
  // After a failed callback the request is not acted on, even if the driver has set one.
  if (EFI_ERROR(Status)) return;
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
      Submit(B);
      break;
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      Submit(B);
      // The browser closes whatever became of the submit; its outcome is only in the log.
      B.Done = true;
      break;
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      (Line() << "shim: browser: leaving without submitting").Send();
      B.Done = true;
      break;
    // NONE and the requests not handled above leave the form open.
    default:
      break;
  }
}

// Takes the first one-of that is stored in the varstore. Script lines have no way to name another
// question, so "select" works on this one alone.
const FormItem *FindOneOf(const Browser &B) {
  for (UINTN I = 0; I < B.View.ItemCount; ++I) {
    if (B.View.Items[I].Kind == FormItemKind::OneOf && InVarStore(B, B.View.Items[I])) return &B.View.Items[I];
  }
  return nullptr;
}

// Runs one script command. Text is bounded by Length rather than by a NUL. A line that matches
// none of the commands here does nothing.
void ScriptLine(Browser &B, const char *Text, UINTN Length) {
  auto Word = [&](const char *W) { return IsCommand(Text, Length, W); };
  if (Word("select")) {
    const FormItem *OneOf = FindOneOf(B);
    // Skips the six letters of "select" and one separator: "select 1024x768" has length 15 and
    // leaves the 8 characters "1024x768".
    const char *Want = Text + 7;
    UINTN WantLength = Length > 7 ? Length - 7 : 0;
    for (UINTN K = 0; OneOf != nullptr && K < OneOf->OptionCount; ++K) {
      CHAR16 Option[kMaxText];
      GetText(B, B.View.Options[OneOf->FirstOption + K].Text, Option);
      // The option's displayed text must match in full, including case.
      if (!SameText(Option, Want, WantLength)) continue;
      WriteValue(B, *OneOf, B.View.Options[OneOf->FirstOption + K].Value);
      Line L;
      L << "shim: browser: select " << Option << " (value ";
      L.Dec(B.View.Options[OneOf->FirstOption + K].Value) << ")";
      L.Send();
      return;
    }
    Line L;
    L << "shim: browser: no option ";
    // At most 40 characters are echoed, one at a time, since Want has no NUL that would let it be
    // logged as a string.
    for (UINTN K = 0; K < WantLength && K < 40; ++K) {
      char C[2] = {Want[K], '\0'};
      L << C;
    }
    L << (OneOf == nullptr ? " (the form has no one-of question)" : "");
    L.Send();
    return;
  }
  if (Word("commit") || Word("discard")) {
    // Actions are found by the start of their displayed prompt, not by question id, so "commit"
    // needs a prompt that begins with "Commit" in the form set's first language.
    const char *Prefix = Word("commit") ? "Commit" : "Discard";
    for (UINTN I = 0; I < B.View.ItemCount; ++I) {
      CHAR16 Prompt[kMaxText];
      if (B.View.Items[I].Kind != FormItemKind::Action) continue;
      GetText(B, B.View.Items[I].Prompt, Prompt);
      if (!TextStartsWith(Prompt, Prefix)) continue;
      (Line() << "shim: browser: press \"" << Prompt << "\"").Send();
      Press(B, B.View.Items[I]);
      return;
    }
    (Line() << "shim: browser: no action begins with " << Prefix).Send();
  }
}

// --- The form as lines of text, on the console and on the framebuffer.
constexpr UINTN kMaxLines = FormSetView::kMaxItems + 4;

// Rows are built in place: Add opens a row and Put appends to the newest one, so Add has to come
// before the first Put.
struct FormLines {
  CHAR16 Text[kMaxLines][kMaxText];
  UINTN Count;
  UINTN Highlight;  // the line of the cursor's item, ~0 for none

  void Add() {
    // When the rows are used up no new one opens, and later text goes on the last row. kMaxLines
    // allows for kMaxItems items plus the title, two empty rows and the keys.
    if (Count < kMaxLines) Text[Count++][0] = u'\0';
  }
  void Put(const CHAR16 *More) {
    CHAR16 *Line = Text[Count - 1];
    UINTN K = 0;
    while (Line[K] != u'\0') ++K;
    // Text beyond 79 characters is cut, which leaves room for the NUL. A null More appends
    // nothing.
    for (; More != nullptr && *More != u'\0' && K + 1 < kMaxText; ++More) Line[K++] = *More;
    Line[K] = u'\0';
  }
  void Put(const char *More) {
    CHAR16 Wide[kMaxText];
    UINTN K = 0;
    for (; More[K] != '\0' && K + 1 < kMaxText; ++K) Wide[K] = static_cast<CHAR16>(More[K]);
    Wide[K] = u'\0';
    Put(Wide);
  }
};

// The title line, an empty line, one line per item (the cursor's marked),
// an empty line and the keys.
void BuildLines(const Browser &B, UINTN Cursor, FormLines &Out) {
  CHAR16 Text[kMaxText];
  Out.Count = 0;
  Out.Highlight = ~UINTN{0};
  Out.Add();
  GetText(B, B.View.Title, Text);
  Out.Put(Text);
  Out.Put(" / ");
  GetText(B, B.View.FormTitle, Text);
  Out.Put(Text);
  Out.Add();
  for (UINTN I = 0; I < B.View.ItemCount; ++I) {
    const FormItem &Item = B.View.Items[I];
    Out.Add();
    // Taken after Add, so it is the row just opened: item 0 is on row 2, below the title and the
    // empty row.
    if (I == Cursor) Out.Highlight = Out.Count - 1;
    Out.Put(I == Cursor ? "> " : "  ");
    GetText(B, Item.Prompt, Text);
    if (Item.Kind == FormItemKind::Action) Out.Put("[ ");
    Out.Put(Text);
    if (Item.Kind == FormItemKind::Action) Out.Put(" ]");
    if (Item.Kind == FormItemKind::String && InVarStore(B, Item)) {
      Out.Put(": ");
      const auto *Value = reinterpret_cast<const CHAR16 *>(B.Block + Item.VarOffset);
      UINTN K = 0;
      // Text can be reused here because Put has already copied the prompt into the row. The limits
      // are the field's width and the size of Text.
      for (; K + 1 < kMaxText && 2 * (K + 1) <= Item.Width && Value[K] != u'\0'; ++K) Text[K] = Value[K];
      Text[K] = u'\0';
      Out.Put(Text);
    }
    // An item without options has no entry to show, and indexing with the 0 from CurrentOption
    // would pick an option that is not its own.
    if (Item.Kind == FormItemKind::OneOf && Item.OptionCount != 0) {
      Out.Put(": < ");
      GetText(B, B.View.Options[Item.FirstOption + CurrentOption(B, Item)].Text, Text);
      Out.Put(Text);
      Out.Put(" >");
    }
  }
  Out.Add();
  Out.Add();
  Out.Put("Up/Down: choose  Left/Right/Enter: change or press  Esc: leave");
}

FramebufferText mScreen;
// Rebuilt from the start by each Draw, so nothing in it carries over from one picture to the next.
FormLines mLines;

// The form on the framebuffer, and on the console too when Console.
void Draw(const Browser &B, UINTN Cursor, bool Console) {
  BuildLines(B, Cursor, mLines);
  FramebufferTextShow(mScreen, &mLines.Text[0][0], kMaxText, mLines.Count, mLines.Highlight);
  if (!Console) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gPlatformST->ConOut;
  Out->ClearScreen(Out);
  // A writable array, because OutputString takes a pointer to non-const text.
  CHAR16 LineEnd[] = u"\r\n";
  for (UINTN L = 0; L < mLines.Count; ++L) {
    Out->OutputString(Out, mLines.Text[L]);
    Out->OutputString(Out, LineEnd);
  }
}

// Read-only text offers nothing to change or press, so the cursor passes over it.
bool Selectable(const FormItem &Item) { return Item.Kind != FormItemKind::String; }

// Redraws the whole form before each wait for a key, so the effect of the previous key, including
// values read again after a submit, is visible. Ends on Esc or when Press sets Done.
void Interactive(Browser &B) {
  UINTN Cursor = 0;
  while (Cursor < B.View.ItemCount && !Selectable(B.View.Items[Cursor])) ++Cursor;
  while (!B.Done) {
    Draw(B, Cursor, true);
    UINTN Index;
    EFI_INPUT_KEY Key;
    gPlatformBS->WaitForEvent(1, &gPlatformST->ConIn->WaitForKey, &Index);
    // A wake-up without a readable key just goes round again.
    if (EFI_ERROR(gPlatformST->ConIn->ReadKeyStroke(gPlatformST->ConIn, &Key))) continue;
    const FormItem *Item = Cursor < B.View.ItemCount ? &B.View.Items[Cursor] : nullptr;
    if (Key.ScanCode == SCAN_ESC) {
      (Line() << "shim: browser: Esc, leaving without submitting").Send();
      break;
    }
    if (Key.ScanCode == SCAN_UP || Key.ScanCode == SCAN_DOWN) {
      UINTN Next = Cursor;
      do {
        // Wraps at both ends and passes over read-only text. With a text, a one-of and an action
        // as items 0 to 2, Down on item 2 tries 0, skips it and stops at 1.
        Next = Key.ScanCode == SCAN_UP ? (Next == 0 ? B.View.ItemCount - 1 : Next - 1)
                                       : (Next + 1) % B.View.ItemCount;
      } while (Next != Cursor && !Selectable(B.View.Items[Next]));
      Cursor = Next;
      continue;
    }
    if (Item == nullptr) continue;
    bool Change = Key.ScanCode == SCAN_LEFT || Key.ScanCode == SCAN_RIGHT ||
                  Key.UnicodeChar == CHAR_CARRIAGE_RETURN;
    if (!Change) continue;
    // The InVarStore test is what keeps WriteValue inside the block.
    if (Item->Kind == FormItemKind::OneOf && Item->OptionCount != 0 && InVarStore(B, *Item)) {
      UINTN K = CurrentOption(B, *Item);
      // OptionCount is added before subtracting 1 so that the unsigned index cannot go below zero:
      // with three options, Left on 0 gives 2 and Right on 2 gives 0.
      K = Key.ScanCode == SCAN_LEFT ? (K + Item->OptionCount - 1) % Item->OptionCount
                                    : (K + 1) % Item->OptionCount;
      // The new choice exists only in Block until an action leads to a submit.
      WriteValue(B, *Item, B.View.Options[Item->FirstOption + K].Value);
      CHAR16 Option[kMaxText];
      GetText(B, B.View.Options[Item->FirstOption + K].Text, Option);
      (Line() << "shim: browser: select " << Option).Send();
    } else if (Item->Kind == FormItemKind::Action && Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      // Only Enter presses an action; Left and Right on one do nothing.
      Press(B, *Item);
    }
  }
  gPlatformST->ConOut->ClearScreen(gPlatformST->ConOut);
}

Browser mBrowser;  // too large for the stack

}  // namespace

// Prepares everything before the first picture: form set, protocols, request, then current values.
// Each step needs the one before it, and a failure is logged and ends the run. Without a script
// the keyboard takes over.
void RunFormBrowser(const char *Script, const void *Font, uint64_t FontSize) {
  Browser &B = mBrowser;
  // The object is static, so values and the Done flag of an earlier run have to be cleared.
  B = Browser{};
  UINTN Count;
  const FormsRecord *Records = HiiLayerRecords(&Count);
  if (Count == 0) {
    (Line() << "shim: browser: no form set registered").Send();
    return;
  }
  // Only the first registered form set is shown.
  B.Record = &Records[0];
  FormWalkResult Walk = ReadFormSet(B.Record->Forms, B.Record->FormsSize, &B.View);
  if (Walk.Error != FormWalkError::None) {
    Line L;
    L << "shim: browser: form set unreadable at offset ";
    L.Dec(Walk.At) << ": " << FormWalkErrorText(Walk.Error);
    L.Send();
    return;
  }
  if (EFI_ERROR(gPlatformBS->LocateProtocol(&gConfigRoutingGuid, nullptr,
                                            reinterpret_cast<void **>(&B.Routing))) ||
      EFI_ERROR(gPlatformBS->HandleProtocol(B.Record->DriverHandle, &gConfigAccessGuid,
                                            reinterpret_cast<void **>(&B.Access)))) {
    (Line() << "shim: browser: the form's driver has no config access protocol").Send();
    return;
  }
  // The size is tested first, so no request is allocated for a varstore that Block cannot hold.
  if (B.View.VarStoreSize > kMaxFormBlock || !BuildRequest(B)) {
    (Line() << "shim: browser: the form's varstore cannot be read").Send();
    return;
  }
  CHAR16 Title[kMaxText], FormTitle[kMaxText];
  GetText(B, B.View.Title, Title);
  GetText(B, B.View.FormTitle, FormTitle);
  (Line() << "shim: browser: form set \"" << Title << "\", form \"" << FormTitle << "\"").Send();
  // Without current values there is nothing to edit, so the form is not shown.
  if (!LogRead(ReadFormValues(B.Values()))) return;
  for (UINTN I = 0; I < B.View.ItemCount; ++I) LogItem(B, B.View.Items[I]);
  FramebufferTextInit(mScreen, static_cast<const UINT8 *>(Font), FontSize);

  // An "interactive" command in the script hands the form to the keyboard, and its other commands
  // are then not run.
  if (Script == nullptr || ScriptHas(Script, "interactive")) {
    Interactive(B);
  } else {
    Draw(B, ~UINTN{0}, false);
    EachScriptLine(Script, [&](const char *Text, UINTN Length) {
      // Once an action has closed the form, the remaining script lines are passed over.
      if (!B.Done) ScriptLine(B, Text, Length);
      Draw(B, ~UINTN{0}, false);
    });
    if (!B.Done) (Line() << "shim: browser: script ended, leaving without submitting").Send();
  }
  // Submit uses the request as long as the form is open, so it is released only after both kinds
  // of run have ended.
  PoolFree(B.Request);
}
