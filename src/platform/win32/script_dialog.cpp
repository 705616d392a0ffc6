/*
 * Shows a page's alert, question or prompt as a modal dialog whose template is built in memory.
 * show_script_dialog cuts the message, estimates its height and lays out the controls in dialog
 * units; procedure then fills the edit and, on OK, stores its text in a State on the caller's
 * stack. That works because the call does not return until the dialog has ended. An empty optional
 * means cancelled or not shown; a dialog without an edit gives an empty string on OK.
 */
#include "platform/win32/script_dialog.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velquinor::platform::win32 {

namespace {

constexpr int kEditId = 100;
// A page's text beyond this is not shown: the dialog is not a reader.
constexpr std::size_t kMaxShown = 4096;
constexpr std::size_t kMaxAnswer = 64 * 1024;

// Control classes by their atoms, as dialog templates name them.
constexpr WORD kButton = 0x0080;
constexpr WORD kEdit = 0x0081;
constexpr WORD kStatic = 0x0082;

// A dialog template in memory: the header, then its controls, each on a
// four-byte boundary, every text a NUL-terminated UTF-16 string.
class Template {
public:
    // The header's fields must come in exactly this order and width. controls has to match the
    // number of control() calls that follow.
    Template(std::wstring_view title, short width, short height, int controls) {
        put(DWORD{DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU});
        put(DWORD{0});  // extended style
        put(static_cast<WORD>(controls));
        put(short{0}), put(short{0}), put(width), put(height);
        put(WORD{0}), put(WORD{0});  // no menu, the default class
        text(title);
        put(WORD{9});
        text(L"Segoe UI");
    }

    void control(DWORD style, short x, short y, short cx, short cy, WORD id, WORD klass,
                 std::wstring_view title) {
        while (bytes_.size() % 4) bytes_.push_back(0);
        put(DWORD{style | WS_CHILD | WS_VISIBLE});
        put(DWORD{0});
        put(x), put(y), put(cx), put(cy);
        put(id);
        // 0xFFFF says that a class atom follows instead of a class name.
        put(WORD{0xFFFF}), put(klass);
        text(title);
        put(WORD{0});  // no creation data
    }

    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data()); }

private:
    template <class T>
    void put(T value) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof value);
    }
    void text(std::wstring_view s) {
        for (wchar_t c : s) put(static_cast<WORD>(c));
        put(WORD{0});
    }

    // The template must be DWORD-aligned in memory too.
    std::vector<std::uint8_t> bytes_;
};

struct State {
    std::wstring_view default_text;
    std::wstring answer;
};

INT_PTR CALLBACK procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until WM_INITDIALOG stores it; earlier messages take the default branch and do not
    // touch it.
    auto* state = reinterpret_cast<State*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
            state = reinterpret_cast<State*>(lparam);
            // Only a prompt has the edit. Its text is selected whole, so typing replaces the
            // default.
            if (HWND edit = ::GetDlgItem(dialog, kEditId)) {
                ::SendMessageW(edit, EM_LIMITTEXT, kMaxAnswer, 0);
                ::SetWindowTextW(edit, std::wstring(state->default_text).c_str());
                ::SendMessageW(edit, EM_SETSEL, 0, -1);
                ::SetFocus(edit);
                return FALSE;  // the focus is set
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                if (HWND edit = ::GetDlgItem(dialog, kEditId)) {
                    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(edit)) + 1, L'\0');
                    text.resize(static_cast<std::size_t>(
                        ::GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
                    state->answer = std::move(text);
                }
                ::EndDialog(dialog, IDOK);
                return TRUE;
            }
            // Esc and the title bar's close button arrive here too, even in an alert, which has no
            // Cancel button.
            if (LOWORD(wparam) == IDCANCEL) {
                ::EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

std::optional<std::wstring> show_script_dialog(HWND owner, ScriptDialog kind, std::wstring_view title,
                                               std::wstring_view message, std::wstring_view default_text) {
    std::wstring shown(message.substr(0, kMaxShown));
    if (message.size() > kMaxShown) shown += L"…";
    // Lines of the message at about 60 characters each, in dialog units.
    std::size_t lines = 0;
    // Rounds up per line: 130 characters take (130 + 59) / 60 = 3 lines, and an empty line still
    // takes one.
    for (std::size_t start = 0; start <= shown.size();) {
        const auto end = std::min(shown.find(L'\n', start), shown.size());
        lines += std::max<std::size_t>(1, (end - start + 59) / 60);
        start = end + 1;
    }
    const short text_height = static_cast<short>(std::clamp<std::size_t>(lines, 1, 24) * 10);
    const bool prompt = kind == ScriptDialog::Prompt;
    // With 3 lines the text is 30 high and edit_top is 46; a prompt's buttons go at 70 and the
    // dialog is 92 high, otherwise 50 and 72.
    const short edit_top = static_cast<short>(10 + text_height + 6);
    const short buttons_top = static_cast<short>(prompt ? edit_top + 14 + 10 : edit_top + 4);
    const short width = 260;
    const short height = static_cast<short>(buttons_top + 14 + 8);
    const bool cancel = kind != ScriptDialog::Alert;

    // The text and OK are in every dialog; the edit and Cancel are counted under the same
    // conditions that add them below.
    Template dialog(title, width, height, 2 + (prompt ? 1 : 0) + (cancel ? 1 : 0));
    // SS_NOPREFIX shows an ampersand in the page's text as it is.
    dialog.control(SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 10, 10, width - 20, text_height, 0xFFFF, kStatic,
                   shown);
    if (prompt)
        dialog.control(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 10, edit_top, width - 20, 14, kEditId, kEdit,
                       L"");
    const short button_width = 56;
    // With Cancel, OK starts at 132 and ends at 188, 6 units before Cancel at 194; alone it takes
    // 194 itself.
    const short ok_left = static_cast<short>(width - 10 - button_width - (cancel ? button_width + 6 : 0));
    dialog.control(BS_DEFPUSHBUTTON | WS_TABSTOP, ok_left, buttons_top, button_width, 14, IDOK, kButton,
                   L"Tamam");
    if (cancel)
        dialog.control(BS_PUSHBUTTON | WS_TABSTOP, static_cast<short>(width - 10 - button_width), buttons_top,
                       button_width, 14, IDCANCEL, kButton, L"İptal");

    State state{.default_text = default_text, .answer = {}};
    const INT_PTR chosen = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), dialog.get(), owner,
                                                     &procedure, reinterpret_cast<LPARAM>(&state));
    // A dialog that could not be created returns 0 or -1 and so counts as cancelled.
    if (chosen != IDOK) return std::nullopt;
    return std::move(state.answer);
}

}  // namespace velquinor::platform::win32
