/* The login form's window, validation, request and replies. */
#include "ui/login_screen.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/client_config.h"
#include "asset_root.h"
#include "core/client_net.h"
#include "core/client_msg.h"
#include "core/last_login.h"
#include "core/sanction_text.h"
#include "loc.h"
#include "msg_types.h"
#include "ui/client_theme.h"
#include "ui/screen_clock.h"
#include "vaskoro/n_log.h"
#include "vaskoro/n_network_engine.h"
#include "vaskoro/n_str.h"

#include <openssl/crypto.h>

namespace {

/* below the packaged tree (asset_root_package_dir) */
constexpr const char *kBackground = "images/login_screen.png";
// How long a refused form swings sideways. login_screen_draw fades the swing linearly to nothing
// over this span, so the window comes to rest without a jump.
constexpr double kShakeSeconds = 0.4;

/* The form's rows, alike in both modes: the third entry (the password
 * again) or, at a login, the line saying how to make an account; then
 * the buttons, "Create Account" on the right in both (the one that opens
 * the form, then the one that sends it: it stays under the pointer), Exit,
 * the status line and, under it while a refusal gives one, its detail. */
constexpr float kWinW = 400, kThirdY = 152, kButtonsY = 212, kLeftX = 20, kRightX = 200;
// Derived from the button row so that they move with it: Exit ends at 212 + 38 + 32 = 282, the
// status line runs from 290 to 312 and the detail from 314 to 380.
constexpr float kStatusY = kButtonsY + 78, kStatusH = 22, kDetailY = kButtonsY + 102, kDetailH = 66, kBottomPad = 8;

/* The window as tall as what it shows: down to the status line, or to the
 * detail while it has one (the top stays put: the form does not jump). */
void fit_window(LoginScreen *ls) {
    N_GUI_WINDOW *w = ls->gui ? n_gui_get_window(ls->gui, ls->win_id) : nullptr;
    if (!w) return;
    const char *detail = ls->lbl_detail >= 0 ? n_gui_label_get_text(ls->gui, ls->lbl_detail) : nullptr;
    // The body ends at 380 with a detail and at 312 without; the title bar and the bottom padding
    // are added below. x and y are handed back unchanged, so only the height differs.
    const float body = detail && detail[0] ? kDetailY + kDetailH : kStatusY + kStatusH;
    n_gui_window_set_rect_axes(ls->gui, ls->win_id, w->x, w->y, kWinW, w->titlebar_h + body + kBottomPad, 0, 0);
}

/* A new status; the refusal's detail under it belongs to the last one. */
void set_status(LoginScreen *ls, const char *text) {
    n_gui_label_set_text(ls->gui, ls->lbl_status, text);
    if (ls->lbl_detail >= 0) n_gui_label_set_text(ls->gui, ls->lbl_detail, "");
    fit_window(ls);
}

/* The player should know when the password travels readable to another
 * machine; whether TLS is offered is the server operator's choice. */
void warn_plain_password(LoginScreen *ls, NETWORK *netw) {
    // warned_plain holds the connection last warned about, so repeated tries on the same one log a
    // single line and another connection is judged afresh. It only warns: the request is still
    // sent.
    if (ls->warned_plain == netw || !client_net_plain_remote(netw)) return;
    ls->warned_plain = netw;
    n_log(LOG_WARNING, "login_screen: the connection is not encrypted; the password travels readable to %s",
          netw->link.ip ? netw->link.ip : "the server");
}

// Checks the form and, when it passes, only moves the state to LOGIN_STATE_WAITING. The request is
// built by login_screen_submit, which has the connection that this callback is not given. The
// first failed check sets the status and leaves the state at input, so the player can correct the
// entry and press again.
void on_submit(int, void *user) {
    auto *ls = static_cast<LoginScreen *>(user);
    // While a request is waiting or sent, further presses are ignored, so one form does not queue
    // several requests.
    if (ls->state != LOGIN_STATE_INPUT) return;
    const char *name = n_gui_textarea_get_text(ls->gui, ls->txt_name);
    const char *pass = n_gui_textarea_get_text(ls->gui, ls->txt_password);
    // Lengths are in bytes, not letters: a name needs 3 to 32 and a password at least 6, and an
    // accented letter takes two or more in UTF-8. The confirmation is compared in create mode
    // only, because txt_confirm is -1 in the login form.
    size_t name_len = strlen(name), pass_len = strlen(pass);
    if (name_len <= 2) {
        set_status(ls, loc_str("ui.login_screen.name_too_short", "Name too short"));
    } else if (name_len > 32) {
        set_status(ls, loc_str("ui.login_screen.name_too_long", "Name too long"));
    } else if (pass_len <= 5) {
        set_status(ls, loc_str("ui.login_screen.password_too_short", "Password too short"));
    } else if (ls->mode == LOGIN_MODE_CREATE && strcmp(pass, n_gui_textarea_get_text(ls->gui, ls->txt_confirm)) != 0) {
        set_status(ls, loc_str("ui.login_screen.passwords_mismatch", "Passwords do not match"));
    } else {
        set_status(ls, loc_str("ui.login_screen.connecting", "Connecting..."));
        ls->state = LOGIN_STATE_WAITING;
    }
}

/* The other form keeps what was typed: a player who types a name and a
 * password and only then sees they need an account (or the other way
 * round) must not type them again. The rebuild that follows the flag
 * refills both entries. */
void on_toggle(int, void *user) {
    auto *ls = static_cast<LoginScreen *>(user);
    if (ls->state != LOGIN_STATE_INPUT) return;
    n_gui_utf8_copy(ls->last_name, sizeof(ls->last_name), n_gui_textarea_get_text(ls->gui, ls->txt_name));
    n_gui_utf8_copy(ls->typed_password, sizeof(ls->typed_password), n_gui_textarea_get_text(ls->gui, ls->txt_password));
    ls->mode = ls->mode == LOGIN_MODE_LOGIN ? LOGIN_MODE_CREATE : LOGIN_MODE_LOGIN;
    // The rebuild destroys the context whose event handling is still running this callback, so it
    // is only requested here; login_screen_process_event carries it out once the event is
    // finished.
    ls->needs_rebuild = 1;
}

// Only raises a flag, whatever the state; the owner of the form reads it through
// login_screen_wants_exit and does the closing.
void on_exit(int, void *user) { static_cast<LoginScreen *>(user)->wants_exit = 1; }

// Entries share their left edge and size, so only the row, the limit, the texts and the masking
// vary. The mask changes what is shown; the submit code reads the typed characters back from the
// same widget.
int add_entry(LoginScreen *ls, float y, size_t limit, const char *hint, const char *tip, bool masked) {
    int id = n_gui_add_textarea(ls->gui, ls->win_id, 20, y, 360, 28, 0, limit, nullptr, nullptr);
    n_gui_textarea_set_placeholder(ls->gui, id, hint);
    n_gui_set_widget_tooltip(ls->gui, id, tip);
    if (masked) n_gui_textarea_set_mask_char(ls->gui, id, '*');
    return id;
}

/* A new context at the current size with the theme, and the window of the
 * current mode. */
void rebuild_gui(LoginScreen *ls, float w, float h) {
    // Typed text lives in the old context, so whatever should survive has to be in last_name or
    // typed_password before this runs. Every widget id kept in the record is assigned anew, and
    // the status line comes back empty, so a status meant to be seen is set after the rebuild.
    if (ls->gui) n_gui_destroy_ctx(&ls->gui);
    ls->gui = n_gui_new_ctx(ls->font);
    if (!ls->gui) return;
    n_gui_set_display_size(ls->gui, w, h);
    client_theme_apply(ls->gui, g_client_config.theme);
    const bool create = ls->mode == LOGIN_MODE_CREATE;
    /* placed for its tallest form (with a detail), so it grows downwards */
    const float win_w = kWinW, win_h = kDetailY + kDetailH + kBottomPad + 30;
    // On an 800x600 view the tallest form, 400 by 418, lands at (200, 91). A view smaller than the
    // form would give a negative corner, which is held at 0 to keep the title and the first
    // entries in sight.
    float x = (w - win_w) / 2, y = (h - win_h) / 2;
    /* the window says what the form does: creating an account is no login */
    ls->win_id = n_gui_add_window(ls->gui,
                                  create ? loc_str("ui.login_screen.window_title_create", "Create Account")
                                         : loc_str("ui.login_screen.window_title", "Login"),
                                  x < 0 ? 0 : x, y < 0 ? 0 : y, win_w, win_h);
    n_gui_window_set_flags(ls->gui, ls->win_id, N_GUI_WIN_FIXED_POSITION);
    ls->lbl_title = n_gui_add_label(ls->gui, ls->win_id,
                                    create ? loc_str("ui.login_screen.title_create", "Create Account")
                                           : loc_str("ui.login_screen.title_login", "Login to Server"),
                                    20, 10, 360, 22, N_GUI_ALIGN_CENTER);
    ls->lbl_name = n_gui_add_label(ls->gui, ls->win_id, loc_str("ui.login_screen.account_name", "Account Name:"),
                                   20, 40, 360, 18, N_GUI_ALIGN_LEFT);
    ls->txt_name = add_entry(ls, 60, 32, loc_str("ui.login_screen.hint_name", "your account name"),
                             loc_str("ui.login_screen.tip_name",
                                     "The account name you log in with. Creating an account reserves this name."),
                             false);
    n_gui_textarea_set_text(ls->gui, ls->txt_name, ls->last_name);
    ls->lbl_password = n_gui_add_label(ls->gui, ls->win_id, loc_str("ui.login_screen.password", "Password:"), 20,
                                       96, 360, 18, N_GUI_ALIGN_LEFT);
    ls->txt_password = add_entry(
        ls, 116, 64, loc_str("ui.login_screen.hint_password", "your password"),
        loc_str("ui.login_screen.tip_password",
                "Typed hidden. In game, /password <current> <new> changes it; an operator can reset it for you."),
        true);
    /* a password carried across a mode change goes back into its entry and
     * is wiped from the record at once */
    const bool have_password = ls->typed_password[0] != '\0';
    // have_password was taken before the wipe because the choice of focus at the end still needs
    // to know whether a password was carried over.
    if (have_password) {
        n_gui_textarea_set_text(ls->gui, ls->txt_password, ls->typed_password);
        OPENSSL_cleanse(ls->typed_password, sizeof(ls->typed_password));
    }
    // -1 means that the form has no such widget; only the create form replaces it below.
    ls->lbl_confirm = ls->txt_confirm = -1;
    if (!create)
        n_gui_add_label(ls->gui, ls->win_id,
                        loc_str("ui.login_screen.hint_create",
                                "New here? Create Account makes your account and logs you straight in."),
                        20, kThirdY, 360, 52, N_GUI_ALIGN_JUSTIFIED);
    if (create) {
        ls->lbl_confirm = n_gui_add_label(ls->gui, ls->win_id,
                                          loc_str("ui.login_screen.confirm_password", "Confirm Password:"), 20, kThirdY,
                                          360, 18, N_GUI_ALIGN_LEFT);
        ls->txt_confirm = add_entry(ls, 172, 64, loc_str("ui.login_screen.hint_confirm", "the same password again"),
                                    loc_str("ui.login_screen.tip_confirm",
                                            "Type the password a second time. Both fields must match exactly."),
                                    true);
    }
    const float b = kButtonsY;
    ls->btn_submit = n_gui_add_button(ls->gui, ls->win_id,
                                      create ? loc_str("ui.login_screen.create_account", "Create Account")
                                             : loc_str("ui.login_screen.btn_login", "Login"),
                                      create ? kRightX : kLeftX, b, 170, 32, 0, on_submit, ls);
    n_gui_set_widget_tooltip(ls->gui, ls->btn_submit,
                             create ? loc_str("ui.login_screen.tip_create",
                                              "Create the account and log straight in. [Enter]")
                                    : loc_str("ui.login_screen.tip_login",
                                              "Log in with the name and password above. [Enter]"));
    // Enter submits while one of these entries has the focus. The count leaves out the third in
    // the login form, where txt_confirm is -1.
    const int sources[] = {ls->txt_name, ls->txt_password, ls->txt_confirm};
    n_gui_button_set_keycode_focused(ls->gui, ls->btn_submit, ALLEGRO_KEY_ENTER, 0, sources, create ? 3 : 2);
    ls->btn_toggle = n_gui_add_button(ls->gui, ls->win_id,
                                      create ? loc_str("ui.login_screen.back_to_login", "Back to Login")
                                             : loc_str("ui.login_screen.create_account", "Create Account"),
                                      create ? kLeftX : kRightX, b, 170, 32, 0, on_toggle, ls);
    n_gui_set_widget_tooltip(ls->gui, ls->btn_toggle,
                             create ? loc_str("ui.login_screen.tip_toggle_login",
                                              "Go back to logging in with an existing account.")
                                    : loc_str("ui.login_screen.tip_toggle_create",
                                              "Switch to creating a new account instead."));
    ls->btn_exit = n_gui_add_button(ls->gui, ls->win_id, loc_str("ui.login_screen.exit", "Exit"), 160, b + 38, 80,
                                    32, 0, on_exit, ls);
    n_gui_set_widget_tooltip(ls->gui, ls->btn_exit,
                             loc_str("ui.login_screen.tip_exit", "Close the game without logging in."));
    N_GUI_WIDGET *exit_btn = n_gui_get_widget(ls->gui, ls->btn_exit);
    if (exit_btn) {
        // Starts from the theme the button already has, so whatever is not recoloured here still
        // follows the client's theme.
        N_GUI_THEME t = exit_btn->theme;
        t.bg_normal = al_map_rgb(130, 30, 30);
        t.bg_hover = al_map_rgb(170, 40, 40);
        t.bg_active = al_map_rgb(100, 20, 20);
        t.border_normal = al_map_rgb(200, 60, 60);
        t.border_hover = al_map_rgb(240, 80, 80);
        t.text_normal = al_map_rgb(255, 200, 200);
        t.text_hover = al_map_rgb(255, 255, 255);
        n_gui_set_widget_theme(ls->gui, ls->btn_exit, t);
    }
    ls->lbl_status = n_gui_add_label(ls->gui, ls->win_id, "", 20, kStatusY, 360, kStatusH, N_GUI_ALIGN_CENTER);
    ls->lbl_detail = n_gui_add_label(ls->gui, ls->win_id, "", 20, kDetailY, 360, kDetailH, N_GUI_ALIGN_JUSTIFIED);
    // Both labels are empty at this point, so this shortens the window from its tallest form to
    // the status line. It has to come after lbl_detail is assigned, since fit_window reads that
    // label.
    fit_window(ls);
    /* the first entry still to fill */
    int focus = ls->txt_name;
    // Without a name the caret starts in the name. With one it goes to the password, or to the
    // confirmation when the create form was opened with a password already typed.
    if (ls->last_name[0]) focus = create && have_password ? ls->txt_confirm : ls->txt_password;
    n_gui_set_focus(ls->gui, focus);
}

// Reads the next string field into out, cut to size. A missing field gives false and an empty out,
// but a field that is present and empty gives true, which is why callers also test the first
// character. The string taken from the message is a heap copy and is freed here. Fields come off
// in order, so calls must follow the message's layout.
bool take_str(NETW_MSG *msg, char *out, size_t size) {
    char *s = nullptr;
    out[0] = '\0';
    if (!get_str_from_msg(msg, &s) || !s) return false;
    n_gui_utf8_copy(out, size, s);
    free(s);
    return true;
}

// Only notes the time; login_screen_draw turns it into motion. A second refusal during a shake
// starts it over.
void start_shake(LoginScreen *ls) { ls->shake_start = screen_clock_now(); }

}  // namespace

void login_screen_init(LoginScreen *ls, ALLEGRO_FONT *font, int screen_w, int screen_h) {
    __n_assert(ls, return);
    // Overwrites the record without freeing anything, so a form already in use goes through
    // login_screen_destroy first. The fields set to -1 afterwards are those where 0 would mean
    // something: a shake_start of 0, for one, counts as a running shake.
    memset(ls, 0, sizeof(*ls));
    ls->entity_id = -1;
    ls->shake_start = -1;
    ls->font = font;
    ls->win_id = ls->lbl_confirm = ls->txt_confirm = ls->lbl_detail = -1;
    // Must come before rebuild_gui, which puts this name into its entry and, when there is one,
    // starts the caret in the password.
    last_login_read(LAST_LOGIN_PATH, ls->last_name);
    char bg_path[1280];
    asset_root_package_path(kBackground, bg_path, sizeof(bg_path));
    // Without a running Allegro system no bitmap is loaded, and the form is still built, over the
    // flat colour.
    ls->bg = al_is_system_installed() ? al_load_bitmap(bg_path) : nullptr;
    if (!ls->bg) n_log(LOG_WARNING, "login_screen: %s not found — using flat background", bg_path);
    rebuild_gui(ls, static_cast<float>(screen_w), static_cast<float>(screen_h));
}

int login_screen_process_event(LoginScreen *ls, ALLEGRO_EVENT event) {
    __n_assert(ls, return 0);
    __n_assert(ls->gui, return 0);
    int used = n_gui_process_event(ls->gui, event);
    if (ls->needs_rebuild) {
        ls->needs_rebuild = 0;
        // By now no callback is using the old context. Its size is passed by value, so it is read
        // before rebuild_gui destroys the context it comes from.
        rebuild_gui(ls, ls->gui->display_w, ls->gui->display_h);
    }
    return used;
}

// Second half of a submission, after on_submit or a freshly created account has set
// LOGIN_STATE_WAITING. In any other state it does nothing, so it can be called on every tick. From
// there a failure returns the state to input for another try, and success moves it to
// LOGIN_STATE_SENT, so a request goes out once.
void login_screen_submit(LoginScreen *ls, NETWORK *netw) {
    __n_assert(ls, return);
    __n_assert(ls->gui, return);
    if (ls->state != LOGIN_STATE_WAITING) return;
    if (!netw) {
        ls->state = LOGIN_STATE_INPUT;
        set_status(ls, loc_str("ui.login_screen.not_connected", "Not connected to server"));
        return;
    }
    const char *name = n_gui_textarea_get_text(ls->gui, ls->txt_name);
    const char *pass = n_gui_textarea_get_text(ls->gui, ls->txt_password);
    NETW_MSG *msg = nullptr;
    if (!name || !pass || !create_msg(&msg)) {
        ls->state = LOGIN_STATE_INPUT;
        return;
    }
    const int type = ls->mode == LOGIN_MODE_CREATE ? MSG_ACCOUNT_CREATE : MSG_LOGIN;
    // Stays null when any field cannot be added, so an incomplete message is not sent. The order
    // is the type's header, the name, then the password, the same for a login and a new account.
    N_STR *wire = nullptr;
    if (client_msg_begin(msg, type) && add_strdup_to_msg(msg, name) && add_strdup_to_msg(msg, pass))
        wire = make_str_from_msg(msg);
    // The serialised string stands on its own, so the message is released here whether or not that
    // worked.
    delete_msg(&msg);
    if (!wire) {
        ls->state = LOGIN_STATE_INPUT;
        set_status(ls, loc_str("ui.login_screen.send_failed", "Failed to send message"));
        return;
    }
    // Comes before the queueing, so the warning is logged before the password can leave.
    warn_plain_password(ls, netw);
    if (!netw_add_msg(netw, wire)) {
        // Once queued, the string belongs to the connection; only a refused one is still ours to
        // free.
        free_nstr(&wire);
        ls->state = LOGIN_STATE_INPUT;
        set_status(ls, loc_str("ui.login_screen.send_failed", "Failed to send message"));
        return;
    }
    ls->state = LOGIN_STATE_SENT;
    set_status(ls, loc_str("ui.login_screen.waiting_server", "Waiting for server..."));
}

// Returns 1 for the replies that belong to the form and 0 for other types, so the caller can offer
// them elsewhere. Each case reads its fields in the order they were written; changing the order of
// the reads would shift every later value.
int login_screen_handle_message(LoginScreen *ls, int type, NETW_MSG *msg) {
    __n_assert(ls, return 0);
    __n_assert(ls->gui, return 0);
    switch (type) {
        case MSG_LOGIN_ACK: {
            int v = 0;
            // A field that is missing falls back instead of failing the login: -1 for the entity,
            // 0 for the two flags, and a default map when the id is absent or empty.
            ls->entity_id = get_int_from_msg(msg, &v) ? v : -1;
            ls->first_login = get_int_from_msg(msg, &v) ? v : 0;
            ls->is_moderator = get_int_from_msg(msg, &v) ? v : 0;
            if (!take_str(msg, ls->map_id, sizeof(ls->map_id)) || !ls->map_id[0])
                snprintf(ls->map_id, sizeof(ls->map_id), "world_valdor");
            ls->state = LOGIN_STATE_SUCCESS;
            // Taken from the entry because login_screen_save_last_name writes last_name, which may
            // still hold the name read at start-up.
            n_gui_utf8_copy(ls->last_name, sizeof(ls->last_name), n_gui_textarea_get_text(ls->gui, ls->txt_name));
            set_status(ls, loc_str("ui.login_screen.login_success", "Login successful!"));
            n_log(LOG_INFO, "Login accepted: entity_id=%d first_login=%d", ls->entity_id, ls->first_login);
            return 1;
        }
        case MSG_LOGIN_REJECT: {
            char reason[256], words[256];
            bool have = take_str(msg, reason, sizeof(reason)) && reason[0];
            /* a banned account's refusal carries the moderator's reason and
             * the seconds the ban still runs */
            take_str(msg, words, sizeof(words));
            // A refusal without these fields leaves words empty and seconds 0, because take_str
            // empties its buffer before it reads.
            int seconds = 0;
            if (get_int_from_msg(msg, &seconds) != TRUE) seconds = 0;
            ls->state = LOGIN_STATE_INPUT;
            /* the refused password is no start for the next: typed after
             * it, the next try would be appended to the wrong one. The
             * name stays; the caret waits in the emptied password */
            n_gui_textarea_set_text(ls->gui, ls->txt_password, "");
            n_gui_set_focus(ls->gui, ls->txt_password);
            set_status(ls, have ? loc(reason) : loc_str("ui.login_screen.login_rejected", "Login rejected"));
            char detail[320];
            sanction_detail_text(words, seconds, detail, sizeof(detail));
            // Has to follow set_status, which clears the detail. The window was fitted to the
            // empty label there, so it is fitted again for the new text.
            if (ls->lbl_detail >= 0) n_gui_label_set_text(ls->gui, ls->lbl_detail, detail);
            fit_window(ls);
            n_log(LOG_NOTICE, "Login rejected: %s", have ? reason : "(no reason)");
            start_shake(ls);
            return 1;
        }
        case MSG_ACCOUNT_CHECK_ACK: {
            int available = 0;
            get_int_from_msg(msg, &available);
            // The answer counts only while a name check is pending. A late one is still consumed,
            // but it does not disturb the state or status of another request.
            if (ls->state == LOGIN_STATE_CHECK_NAME) {
                ls->state = LOGIN_STATE_INPUT;
                set_status(ls, available ? loc_str("ui.login_screen.name_available", "Name available")
                                         : loc_str("ui.login_screen.name_taken", "Name already taken"));
            }
            return 1;
        }
        case MSG_ACCOUNT_CREATE_ACK: {
            int success = 0;
            char reason[256];
            get_int_from_msg(msg, &success);
            bool have = take_str(msg, reason, sizeof(reason)) && reason[0];
            ls->state = LOGIN_STATE_INPUT;
            if (success) {
                /* the new account logs straight in with what was typed: the
                 * form becomes the login form holding the same name and
                 * password, and the login request is due */
                n_gui_utf8_copy(ls->last_name, sizeof(ls->last_name), n_gui_textarea_get_text(ls->gui, ls->txt_name));
                // The rebuild destroys the entry that holds the password, so it crosses over in
                // this local copy, which is wiped as soon as the new entry has it. The name
                // crosses in last_name.
                char pass[260];
                n_gui_utf8_copy(pass, sizeof(pass), n_gui_textarea_get_text(ls->gui, ls->txt_password));
                // Set before the rebuild, which lays out the form for the current mode;
                // login_screen_submit reads it too when it picks the message type.
                ls->mode = LOGIN_MODE_LOGIN;
                rebuild_gui(ls, ls->gui->display_w, ls->gui->display_h);
                n_gui_textarea_set_text(ls->gui, ls->txt_password, pass);
                OPENSSL_cleanse(pass, sizeof(pass));
                // Replaces the input state set above, so the next login_screen_submit sends the
                // login without another press of the button.
                ls->state = LOGIN_STATE_WAITING;
                set_status(ls, loc_str("ui.login_screen.account_created_login", "Account created! Logging in..."));
                n_log(LOG_INFO, "Account created: logging in as %s", ls->last_name);
            } else {
                // Unlike a refused login, the entries keep their text here, so a taken name can be
                // changed without typing the password twice again.
                set_status(ls, have ? loc(reason)
                                    : loc_str("ui.login_screen.account_create_failed", "Account creation failed"));
                start_shake(ls);
            }
            return 1;
        }
        default: return 0;
    }
}

void login_screen_draw(LoginScreen *ls, int screen_w, int screen_h) {
    __n_assert(ls, return);
    if (ls->needs_rebuild) {
        ls->needs_rebuild = 0;
        rebuild_gui(ls, static_cast<float>(screen_w), static_cast<float>(screen_h));
        if (ls->gui && ls->mode == LOGIN_MODE_LOGIN && ls->state == LOGIN_STATE_INPUT)
            set_status(ls, loc_str("ui.login_screen.account_created", "Account created! Please log in."));
    }
    if (!ls->gui) return;
    al_clear_to_color(al_map_rgb(24, 24, 36));
    if (ls->bg) {
        float bw = static_cast<float>(al_get_bitmap_width(ls->bg));
        float bh = static_cast<float>(al_get_bitmap_height(ls->bg));
        // Covers the view and crops the rest evenly: a 1000x500 picture on 800x600 gives 0.8 and
        // 1.2, so it is drawn 1200x600 starting at x = -200.
        float scale = fmaxf(screen_w / bw, screen_h / bh);
        float dw = bw * scale, dh = bh * scale;
        al_draw_scaled_bitmap(ls->bg, 0, 0, bw, bh, (screen_w - dw) / 2, (screen_h - dh) / 2, dw, dh, 0);
    }
    N_GUI_WINDOW *win = n_gui_get_window(ls->gui, ls->win_id);
    ls->shake_offset = 0;
    if (ls->shake_start >= 0) {
        double t = screen_clock_now() - ls->shake_start;
        // A negative t, from a clock that went back, ends the shake instead of giving a factor
        // above 1.
        if (t < kShakeSeconds && t >= 0) {
            // A swing of at most 8 pixels that fades as it goes: at 0.05 s it is 0.875 * sin(1.5)
            // * 8, about 7 pixels to the right.
            ls->shake_offset = static_cast<float>((1.0 - t / kShakeSeconds) * sin(30.0 * t) * 8.0);
        } else {
            ls->shake_start = -1;
        }
    }
    // The shift exists only while drawing. Taking it off again keeps offsets from adding up over
    // the frames, and event handling and fit_window see the window at its resting place.
    if (win) win->x += ls->shake_offset;
    n_gui_draw(ls->gui);
    if (win) win->x -= ls->shake_offset;
}

int login_screen_done(const LoginScreen *ls) { return ls && ls->state == LOGIN_STATE_SUCCESS; }

int login_screen_wants_exit(const LoginScreen *ls) { return ls ? ls->wants_exit : 0; }

void login_screen_save_last_name(const LoginScreen *ls) {
    __n_assert(ls, return);
    // An empty name leaves the file from an earlier login untouched.
    if (!ls->last_name[0]) return;
    // The result is ignored because the directory usually exists already; if it really cannot be
    // made, fopen fails and the warning below is logged.
    mkdir("config", 0755);
    FILE *f = fopen(LAST_LOGIN_PATH, "wb");
    bool ok = f && fprintf(f, "%s\n", ls->last_name) > 0;
    // The text is buffered, so a full disk may show only when the file is closed; that counts as a
    // failed save too.
    if (f && fclose(f) != 0) ok = false;
    if (ok) {
        n_log(LOG_DEBUG, "Saved last login name: %s", ls->last_name);
    } else {
        n_log(LOG_WARNING, "Could not save last login name to config/last_login.txt");
    }
}

// Frees the context and the picture, which the form made itself, but not the font, which the
// caller lent it. Clearing the record makes a second call harmless; the form needs
// login_screen_init before it is used again.
void login_screen_destroy(LoginScreen *ls) {
    __n_assert(ls, return);
    if (ls->gui) n_gui_destroy_ctx(&ls->gui);
    if (ls->bg) al_destroy_bitmap(ls->bg);
    memset(ls, 0, sizeof(*ls));
}
