// The built-in catalogs: exactly the program's keys, the same placeholders in
// both languages, and the English texts others quote word for word.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "i18n/catalog_reader.hpp"
#include "i18n/i18n.hpp"

namespace dovu {
namespace {

// The catalog keys, by namespace: both catalogs must hold exactly these.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kCatalogKeys = {
    {"activity",
     {
      "added", "could_not_record_shared_activity", "deleted", "device_name", "join_request", "local_author",
      "mention", "path_changed", "path_moved", "tags", "updated"}},
    {"collaboration",
     {
      "a_sharing_request_is_in_progress", "access_to_the_shared_notes_was_revoked", "all",
      "the_comments_file_is_no_longer_the_one_dovu_opened", "the_comments_of_the_file_could_not_be_kept",
      "could_not_find_the_comment_linked_to_this", "could_not_find_the_comment_thread",
      "could_not_find_the_comment_to_reply_to", "could_not_find_the_member",
      "could_not_find_the_note_linked_to_this", "could_not_find_the_notification",
      "could_not_find_the_posted_reply", "could_not_find_this_line_in_the_note",
      "could_not_find_this_paragraph_in_the_note", "could_not_open_local_comments",
      "could_not_refresh_notifications", "could_not_save_the_notification_s_read_status",
      "enter_a_comment_of_1_to_8_000", "enter_a_display_name_of_1_to_80", "jump_to_line", "line", "line_2", "line_with_a_comment", "line_with_comments",
      "loading_comments", "member_join_request", "my_comments", "no_comments_yet", "no_notifications_yet",
      "notifications", "notifications_unread", "pending_devices_can_be_linked_to_approved_members", "post",
      "refresh", "reopen", "reply", "reply_to", "resolve", "resolved",
      "save_the_note_before_commenting_on_this_line", "save_the_note_then_select_the_line_to",
      "shared_note_activity", "tag_activity", "the_host_s_permissions_cannot_be_changed",
      "the_thread_author_or_host_can_change_its", "this_handle_is_already_in_use",
      "too_many_devices_are_waiting_for_approval_try", "use_up_to_32_letters_numbers_underscores_or"}},
    {"commands",
     {
      "bullet_list_keywords", "bulleted_list", "checkbox", "code", "code_keywords",
      "h1_heading_title_keywords", "h2_heading_title_keywords", "h3_heading_title_keywords", "heading_1",
      "heading_2", "heading_3", "image_photo_keywords", "indent", "indent_nest_keywords", "numbered_list",
      "numbered_list_keywords", "outdent", "quote", "quote_keywords", "text_paragraph_keywords",
      "toggle_list", "toggle_list_keywords"}},
    {"comments",
     {
      "local_placeholder", "shared_placeholder"}},
    {"common",
     {
      "add", "add_favorite", "admin", "alias", "cancel", "choose_folder", "close", "comments", "connect",
      "default", "delete", "edit", "emoji", "favorites", "image", "mention_from", "no_results", "open",
      "remove", "remove_favorite", "save", "settings", "sharing", "tags", "text"}},
    {"deletion",
     {
      "could_not_delete_the_shared_note", "delete_shared_note", "delete_the_shared_note",
      "the_note_saved_on_the_host_and_any"}},
    {"editor",
     {
      "add_toggle_child", "background_color", "block_commands", "caption_placeholder", "checkbox_keywords",
      "choose_a_png_jpeg_webp_or_gif_image", "choose_an_image_to_insert", "code_language",
      "code_placeholder", "collapse_sublist", "color_blue", "color_gray", "color_green", "color_purple",
      "color_red", "color_yellow", "could_not_insert_the_image", "could_not_read_the_image",
      "could_not_save_the_image", "emoji_keywords", "expand_sublist", "mark_as_complete",
      "mark_as_incomplete", "move_enter_select_esc_back", "outdent_keywords", "plain_text",
      "quote_placeholder", "search_commands", "selection_colors", "suggestions", "text_color", "the_pasted_text_is_too_long",
      "the_pasted_text_is_too_long_for_the_field",
      "title_placeholder", "type_text_or_use_to_add_a_block"}},
    {"emoji",
     {
      "back", "results_move_enter_select", "search_placeholder"}},
    {"history",
     {
      "could_not_open_recent_connections", "could_not_read_recent_connections",
      "could_not_save_the_favorite", "recent_connections"}},
    {"hosting",
     {
      "address_and_port_settings", "address_placeholder", "alias_placeholder",
      "ask_the_host_for_read_permission", "ask_the_host_to_approve_your_device_then",
      "choose_a_folder_to_share", "close_note", "connected_to", "copy_edits", "copy_invitation_code",
      "could_not_connect_with_the_saved_code_check", "could_not_renew_the_invitation_code",
      "could_not_save_the_hosting_settings", "could_not_save_the_recent_connection",
      "could_not_save_the_shared_note", "could_not_search_shared_notes", "discard_changes",
      "discard_your_edits_and_continue", "disconnect", "enter_a_valid_port_number",
      "guest_folder_placeholder", "hide_address_and_port", "host_folder_placeholder", "hosting",
      "invitation_placeholder", "join_a_share", "no_shared_notes_yet", "port_placeholder", "read_only",
      "reconnect", "refresh_shared_notes", "reload_latest_note", "renew", "renew_invitation_code",
      "renew_the_invitation_code", "save_shared_note", "save_the_shared_note_before_leaving",
      "searching_the_shared_folder", "shared_folder", "sharing_active", "start_hosting", "start_sharing",
      "stop_hosting", "the_old_code_will_expire_give_participants_the",
      "the_same_section_was_edited_at_the_same", "the_shared_folder_lists_more_than_the_sidebar",
      "this_note_is_no_longer_available_from_the",
      "this_shared_note_has_unsaved_changes", "unsaved_changes", "update_the_host_to_search_shared_notes",
      "working", "you_can_view_notes_with_an_invitation_code"}},
    {"images",
     {
      "could_not_display_the_image", "open_image", "resize_image"}},
    {"launch",
     {
      "another_dovu_started_on_the_data_folder_after", "app_data_directory", "could_not_find_the_attached_image",
      "could_not_find_the_folder_containing_the_linked", "could_not_find_the_linked_path_on_this",
      "could_not_open_the_file_manager", "could_not_open_the_image", "the_data_folder_entry_is_a_link",
      "the_data_folder_was_removed_or_moved",
      "the_inbox_entry_is_not_a_file", "the_linked_path_is_neither_a_file_nor", "the_request_file_is_too_large"}},
    {"main",
     {
      "could_not_connect_to_the_display", "could_not_open_the_dovu_window", "no_display_is_available"}},
    {"members",
     {
      "approve", "approved", "back_to_sharing", "block", "blocked", "could_not_load_members", "days_ago",
      "devices", "display_name", "handle", "host", "hours_ago", "just_now", "link_to_existing_member",
      "list", "manage_members", "minutes_ago", "my_profile", "no_join_requests_yet_people_will_appear_here",
      "pending_approval", "read", "unblock"}},
    {"panels",
     {
      "could_not_save_the_panel_widths"}},
    {"path_warnings",
     {
      "a_different_file_or_folder_now_occupies_the", "choose_a_new_linked_path", "choose_a_new_path",
      "could_not_select_a_path", "path_selection_ended", "the_linked_file_or_folder_has_moved",
      "the_linked_file_or_folder_was_deleted_or", "the_linked_path_is_not_accessible",
      "update_to_moved_path"}},
    {"plugins",
     {
      "choose_folder", "command_failed", "command_timed_out", "commands", "confirm_delete", "confirm_delete_detail", "confirm_install",
      "confirm_install_detail", "confirm_update", "disable", "disabled", "empty", "enable", "enabled", "event_failed",
      "failed", "install", "install_failed", "installing", "load_failed", "loading", "memo_file_too_large",
      "memo_folder_changed", "memo_folder_required", "memo_invalid_filename", "memo_permission",
      "memo_permission_missing", "memo_unsafe_file", "no_commands", "no_settings", "palette_search", "retry",
      "select_zip", "settings_too_long", "title"}},
    {"settings",
     {
      "accent_color", "background_shortcut_placeholder",
      "choose_different_shortcuts_for_text_and_background_colors", "could_not_save_the_theme",
      "editor_background", "editor_foreground", "editor_shortcuts", "english", "import_notes",
      "import_obsidian", "importing_obsidian", "join_two_modifier_keys_and_a_letter_or", "korean",
      "language", "language_help", "line_numbers", "no_markdown_notes_found", "obsidian_import_done",
      "obsidian_import_failed", "obsidian_names_not_utf8", "obsidian_path_error", "restore_default_colors", "save_shortcuts",
      "save_theme", "select_obsidian_vault", "sidebar_background", "system_language", "text_color",
      "text_shortcut_placeholder", "theme"}},
    {"sharing",
     {
      "a_duplicate_image_was_attached", "an_image_was_received_that_is_not_attached", "choose_a_folder",
      "choose_a_path_relative_to_the_shared_folder", "could_not_add_the_comment",
      "could_not_change_the_comment_resolution_status", "could_not_change_the_notification_s_read_status",
      "could_not_delete_the_shared_note", "could_not_load_shared_activity",
      "could_not_open_the_attached_image", "could_not_open_the_shared_folder",
      "could_not_open_the_shared_note", "could_not_read_comments_on_the_shared_note",
      "could_not_read_the_attached_image", "could_not_read_the_image_dimensions",
      "could_not_read_the_notifications", "could_not_read_the_shared_notes_list",
      "could_not_record_the_path_change", "could_not_save_member_settings", "could_not_save_the_shared_note",
      "could_not_search_shared_notes", "could_not_sync_the_shared_notes", "invalid_invitation",
      "paths_outside_the_shared_folder_cannot_be_opened", "read_device_key_error",
      "read_permission_is_required_for_this_shared_folder", "search_text_can_be_up_to_200_characters",
      "shared_folder_note", "shared_images_can_be_up_to_32_mb", "shared_notes_can_be_up_to_4_mb",
      "the_attached_image_was_not_received",
      "the_existing_image_information_has_changed", "the_host_does_not_have_this_file_or",
      "the_host_has_unsaved_edits_in_this_note", "the_host_has_updated_this_note",
      "the_host_has_updated_this_note_reload_it", "the_image_data_is_invalid",
      "the_note_has_changed_select_the_line_again", "the_shared_note_has_no_linked_path",
      "this_image_format_is_unsupported", "this_image_is_not_attached_to_the_note", "this_member_is_blocked",
      "this_note_also_has_links_outside_the_shared", "this_note_is_outside_the_shared_folder",
      "waiting_for_the_host_to_approve_access", "you_do_not_have_permission_to_add_notes",
      "you_do_not_have_permission_to_delete_this", "you_do_not_have_permission_to_edit_comments",
      "you_do_not_have_permission_to_edit_this", "you_do_not_have_permission_to_post_comments"}},
    {"startup",
     {
      "usage"}},
    {"store",
     {
      "a_different_note_is_already_linked_to_this", "a_removed_store_is_kept_beside",
      "another_program_is_reading_dovu_sqlite3",
      "another_program_replaced_while_dovu_was_running", "another_program_wrote_into_while_dovu_was_running",
      "another_programs_file_could_not_be_put_back", "choose_a_file_or_folder",
      "could_not_find_the_previous_linked_path", "could_not_open_the_database", "could_not_open_the_path",
      "could_not_read_the_linked_path", "could_not_read_the_setting", "could_not_remove_the_image_file", "enter_a_file_or_folder_path",
      "every_change_is_synced_as_it_is_saved", "is_no_longer_the_file_dovu_opened",
      "saved_text_is_not_yet_safe_on_the_disk",
      "the_database_file_is_damaged",
      "the_data_folder_was_moved_while_dovu_was_running", "the_file_s_location_has_changed_again",
      "the_log_changed_while_it_was_taken_away",
      "the_path_cannot_be_stored_as_utf_8",
      "this_database_requires_a_newer_version_of_dovu", "was_removed_while_dovu_was_running"}},
    {"sync",
     {
      "check_that_the_host_is_still_sharing_ask", "replace_the_shared_note_with_your_edits", "save_my_edits",
      "sync_paused",
      "the_open_note_was_deleted_or_moved_outside", "this_will_overwrite_other_people_s_changes_saved"}},
    {"theme",
     {
      "choose_two_distinct_modifier_keys_for_the_shortcut", "dark",
      "enter_a_shortcut_in_a_format_like_secondary", "light"}},
    {"transport",
     {
      "could_not_connect_to_the_host", "could_not_create_the_device_authentication_key",
      "could_not_find_the_host_address", "could_not_load_the_sharing_credentials",
      "could_not_open_the_hosting_port", "could_not_read_the_shared_member_information",
      "could_not_read_the_sharing_certificate", "device_authentication_failed",
      "enter_a_share_name_of_1_to_80", "enter_an_ipv4_address_or_domain_name_for",
      "no_folder_is_available_to_store_the_sharing", "paste_a_dovu_invitation_code", "reconnect_to_the_host",
      "share_request_ended", "the_invitation_code_is_too_long", "the_saved_sharing_credentials_are_invalid",
      "the_shared_data_exceeds_the_allowed_size", "the_shared_data_exceeds_the_size_limit_for"}},
    {"ui",
     {
      "add_favorite", "add_icon", "choose_an_emoji_for_this_note", "choose_file", "clear_search",
      "could_not_load_the_panel_widths", "could_not_remove_local_comments", "could_not_save_the_note",
      "could_not_save_the_window_size", "create_or_open_a_linked_note", "delete_note", "delete_this_note",
      "discard_the_unsaved_changes", "failure_copy", "failure_show_all", "failure_show_less",
      "link_notes_to_files_or_folders", "link_path", "no_favorites_yet", "no_headings_yet",
      "no_linked_notes_yet", "note", "open_a_linked_note", "open_location_in_file_manager", "outline",
      "paths", "remove_favorite", "resize_right_panel", "resize_sidebar", "retry_or_discard_the_unsaved_changes", "retry_save", "switch_theme", "the_note_could_not_be_saved", "the_saved_host_note_changed_while_you_were",
      "the_shared_note_was_deleted", "type_tag_in_a_note_to_add_a", "will_be_deleted_from_all_linked_paths"}},
    {"workspace",
     {
      "alias_placeholder", "file_folder_placeholder", "link_placeholder", "remove_icon",
      "search_placeholder"}},
};

// English texts the rest of the program and its users rely on word for word.
const std::vector<std::pair<std::string_view, std::string_view>> kEnglishTexts = {
    {"activity.added", "Added “{title}”"},
    {"activity.could_not_record_shared_activity", "Could not record shared activity. {error}"},
    {"activity.deleted", "Deleted “{title}”"},
    {"activity.device_name", "Device {short}"},
    {"activity.join_request", "Join request from device {short}"},
    {"activity.mention", "Mentioned @{handle} in “{title}”"},
    {"activity.path_changed", "Changed linked path for “{title}”"},
    {"activity.path_moved", "Moved “{title}” outside the shared folder"},
    {"activity.tags", "Updated tags in “{title}”"},
    {"activity.updated", "Edited “{title}”"},
    {"collaboration.could_not_open_local_comments", "Could not open local comments. {error}"},
    {"collaboration.could_not_refresh_notifications", "Could not refresh notifications. {failure}"},
    {"collaboration.could_not_save_the_notification_s_read_status", "Could not save the notification's read status. {error}"},
    {"collaboration.line", "Line {0}"},
    {"collaboration.line_2", "Line {number}"},
    {"collaboration.line_with_a_comment", "Line {number}, 1 comment"},
    {"collaboration.line_with_comments", "Line {number}, {count} comments"},
    {"collaboration.notifications_unread", "Notifications · {unread} unread"},
    {"collaboration.reply_to", "Reply to {0}"},
    {"common.mention_from", "Mention from {0}"},
    {"deletion.could_not_delete_the_shared_note", "Could not delete the shared note. {error}"},
    {"editor.could_not_insert_the_image", "Could not insert the image. {error}"},
    {"editor.could_not_save_the_image", "Could not save the image. {error}"},
    {"emoji.results_move_enter_select", "{count} results · ↑ ↓ Move   Enter Select"},
    {"history.could_not_open_recent_connections", "Could not open recent connections. {error}"},
    {"history.could_not_read_recent_connections", "Could not read recent connections. {error}"},
    {"history.could_not_save_the_favorite", "Could not save the favorite. {error}"},
    {"hosting.connected_to", "Connected to {0}"},
    {"hosting.could_not_renew_the_invitation_code", "Could not renew the invitation code. {error}"},
    {"hosting.could_not_save_the_hosting_settings", "Could not save the hosting settings. {error}"},
    {"hosting.could_not_save_the_recent_connection", "Could not save the recent connection. {error}"},
    {"hosting.could_not_save_the_shared_note", "Could not save the shared note. {error}"},
    {"hosting.could_not_search_shared_notes", "{error}"},
    {"hosting.hosting", "Hosting {0}"},
    {"launch.app_data_directory", "Could not locate the local application data directory."},
    {"launch.could_not_find_the_linked_path_on_this", "Could not find the linked path on this computer. {0}"},
    {"main.could_not_open_the_dovu_window", "Could not open the dovu window. {error}"},
    {"members.could_not_load_members", "Could not load members. {error}"},
    {"members.days_ago", "{0} d ago"},
    {"members.devices", "{0} · Devices: {1}"},
    {"members.hours_ago", "{0} hr ago"},
    {"members.minutes_ago", "{minutes} min ago"},
    {"panels.could_not_save_the_panel_widths", "Could not save the panel widths. {error}"},
    {"path_warnings.could_not_select_a_path", "Could not select a path. {error}"},
    {"path_warnings.path_selection_ended", "Path selection ended. {error}"},
    {"plugins.confirm_delete_detail", "Delete {name} and its plugin settings?"},
    {"plugins.confirm_install_detail", "{name} · {version}\nOnly install packages from publishers you trust."},
    {"plugins.install_failed", "Could not install the plugin. {error}"},
    {"plugins.load_failed", "Could not load {name}. {error}"},
    {"settings.could_not_save_the_theme", "Could not save the theme. {error}"},
    {"settings.obsidian_import_done", "Imported {imported} notes. Skipped {skipped} already linked notes."},
    {"settings.obsidian_import_failed", "Could not import Obsidian notes. {error}"},
    {"settings.obsidian_names_not_utf8", "Skipped {count} files whose names are not valid UTF-8."},
    {"settings.obsidian_path_error", "Could not read {path}."},
    {"sharing.could_not_record_the_path_change", "Could not record the path change. {error}"},
    {"startup.usage", "Usage: dovu [path]"},
    {"store.a_different_note_is_already_linked_to_this", "A different note is already linked to this path. {0}"},
    {"store.choose_a_file_or_folder", "Choose a file or folder."},
    {"store.could_not_find_the_previous_linked_path", "Could not find the previous linked path."},
    {"store.could_not_open_the_database", "Could not open the database. {0}"},
    {"store.could_not_open_the_path", "Could not open the path. {0}"},
    {"store.could_not_read_the_linked_path", "Could not read the linked path."},
    {"store.could_not_remove_the_image_file", "Could not remove the image file. {error}"},
    {"store.enter_a_file_or_folder_path", "Enter a file or folder path."},
    {"store.the_file_s_location_has_changed_again", "The file's location has changed again."},
    {"store.the_path_cannot_be_stored_as_utf_8", "The path cannot be stored as UTF-8."},
    {"store.this_database_requires_a_newer_version_of_dovu", "This database requires a newer version of dovu."},
    {"sync.sync_paused", "Sync paused. {error}"},
    {"theme.choose_two_distinct_modifier_keys_for_the_shortcut", "Choose two distinct modifier keys for the shortcut."},
    {"theme.dark", "Dark"},
    {"theme.enter_a_shortcut_in_a_format_like_secondary", "Enter a shortcut in a format like secondary-alt-f."},
    {"theme.light", "Light"},
    {"transport.share_request_ended", "Share request ended. {error}"},
    {"ui.could_not_load_the_panel_widths", "Could not load the panel widths. {error}"},
    {"ui.could_not_remove_local_comments", "Could not remove local comments. {error}"},
    {"ui.could_not_save_the_note", "Could not save the note. {error}"},
    {"ui.could_not_save_the_window_size", "Could not save the window size. {error}"},
    {"ui.will_be_deleted_from_all_linked_paths", "“{0}” will be deleted from all linked paths."},    // Texts without placeholders that labels, buttons and messages across the
    // program show word for word.
    {"activity.local_author", "Me"},
    {"collaboration.a_sharing_request_is_in_progress", "A sharing request is in progress."},
    {"collaboration.could_not_find_the_comment_thread", "Could not find the comment thread."},
    {"collaboration.could_not_find_the_comment_to_reply_to", "Could not find the comment to reply to."},
    {"collaboration.could_not_find_the_member", "Could not find the member."},
    {"collaboration.could_not_find_the_posted_reply", "Could not find the posted reply."},
    {"collaboration.could_not_find_this_line_in_the_note", "Could not find this line in the note."},
    {"collaboration.could_not_find_this_paragraph_in_the_note", "Could not find this paragraph in the note."},
    {"collaboration.enter_a_comment_of_1_to_8_000", "Enter a comment of 1 to 8,000 characters."},
    {"collaboration.enter_a_display_name_of_1_to_80", "Enter a display name of 1 to 80 characters."},
    {"collaboration.notifications", "Notifications"},
    {"collaboration.pending_devices_can_be_linked_to_approved_members", "Pending devices can be linked to approved members."},
    {"collaboration.reply", "Reply"},
    {"collaboration.save_the_note_before_commenting_on_this_line", "Save the note before commenting on this line."},
    {"collaboration.the_host_s_permissions_cannot_be_changed", "The host's permissions cannot be changed."},
    {"collaboration.the_thread_author_or_host_can_change_its", "The thread author or host can change its resolution status."},
    {"collaboration.this_handle_is_already_in_use", "This handle is already in use."},
    {"collaboration.use_up_to_32_letters_numbers_underscores_or", "Use up to 32 letters, numbers, underscores, or hyphens for the handle."},
    {"commands.bullet_list_keywords", "bullet list"},
    {"commands.bulleted_list", "Bulleted list"},
    {"commands.checkbox", "Checkbox"},
    {"commands.code", "Code"},
    {"commands.code_keywords", "code"},
    {"commands.h1_heading_title_keywords", "h1 heading title"},
    {"commands.h2_heading_title_keywords", "h2 heading title"},
    {"commands.h3_heading_title_keywords", "h3 heading title"},
    {"commands.heading_1", "Heading 1"},
    {"commands.heading_2", "Heading 2"},
    {"commands.heading_3", "Heading 3"},
    {"commands.image_photo_keywords", "image photo"},
    {"commands.indent", "Indent"},
    {"commands.indent_nest_keywords", "indent nest"},
    {"commands.numbered_list", "Numbered list"},
    {"commands.numbered_list_keywords", "numbered list"},
    {"commands.outdent", "Outdent"},
    {"commands.quote", "Quote"},
    {"commands.quote_keywords", "quote"},
    {"commands.text_paragraph_keywords", "text paragraph"},
    {"commands.toggle_list", "Toggle list"},
    {"commands.toggle_list_keywords", "toggle fold collapsible disclosure list"},
    {"comments.local_placeholder", "Write a comment"},
    {"comments.shared_placeholder", "Write a comment · @mention"},
    {"common.add_favorite", "Add to favorites"},
    {"common.admin", "Admin"},
    {"common.alias", "Rename"},
    {"common.cancel", "Cancel"},
    {"common.choose_folder", "Choose folder"},
    {"common.comments", "Comments"},
    {"common.connect", "Connect"},
    {"common.default", "Default"},
    {"common.delete", "Delete"},
    {"common.emoji", "Emoji"},
    {"common.favorites", "Favorites"},
    {"common.image", "Image"},
    {"common.no_results", "No results found."},
    {"common.open", "Open"},
    {"common.remove", "Remove"},
    {"common.remove_favorite", "Remove from favorites"},
    {"common.save", "Save"},
    {"common.settings", "Settings"},
    {"common.sharing", "Sharing"},
    {"common.tags", "Tags"},
    {"common.text", "Text"},
    {"deletion.delete_shared_note", "Delete shared note"},
    {"deletion.delete_the_shared_note", "Delete the shared note?"},
    {"deletion.the_note_saved_on_the_host_and_any", "The note saved on the host and any unsaved edits will be deleted."},
    {"editor.add_toggle_child", "Add a line inside the toggle"},
    {"editor.background_color", "Background color"},
    {"editor.caption_placeholder", "Image caption or footnote"},
    {"editor.checkbox_keywords", "check checkbox task todo checklist"},
    {"editor.choose_a_png_jpeg_webp_or_gif_image", "Choose a PNG, JPEG, WebP, or GIF image."},
    {"editor.choose_an_image_to_insert", "Choose an image to insert"},
    {"editor.code_language", "Code language"},
    {"editor.code_placeholder", "Enter code · Ctrl/⌘+Enter for the next block"},
    {"editor.collapse_sublist", "Collapse sublist"},
    {"editor.color_blue", "Blue"},
    {"editor.color_gray", "Gray"},
    {"editor.color_green", "Green"},
    {"editor.color_purple", "Purple"},
    {"editor.color_red", "Red"},
    {"editor.color_yellow", "Yellow"},
    {"editor.could_not_read_the_image", "Could not read the image."},
    {"editor.emoji_keywords", "emoji emoticon"},
    {"editor.expand_sublist", "Expand sublist"},
    {"editor.mark_as_complete", "Mark as complete"},
    {"editor.mark_as_incomplete", "Mark as incomplete"},
    {"editor.move_enter_select_esc_back", "↑ ↓ Move   Enter Select   Esc Back"},
    {"editor.outdent_keywords", "outdent unindent reduce indentation"},
    {"editor.plain_text", "Plain text"},
    {"editor.quote_placeholder", "Quote"},
    {"editor.search_commands", "Search commands"},
    {"editor.text_color", "Text color"},
    {"editor.title_placeholder", "Title"},
    {"editor.type_text_or_use_to_add_a_block", "Type text or use / to add a block"},
    {"emoji.back", "‹ Back"},
    {"emoji.search_placeholder", "Search emoji in English or Korean"},
    {"hosting.address_and_port_settings", "Address and port settings"},
    {"hosting.address_placeholder", "Host address"},
    {"hosting.alias_placeholder", "Share name (optional)"},
    {"hosting.choose_a_folder_to_share", "Choose a folder to share."},
    {"hosting.close_note", "Close note"},
    {"hosting.copy_edits", "Copy edits"},
    {"hosting.copy_invitation_code", "Copy invitation code"},
    {"hosting.discard_changes", "Discard changes"},
    {"hosting.discard_your_edits_and_continue", "Discard your edits and continue?"},
    {"hosting.enter_a_valid_port_number", "Enter a valid port number."},
    {"hosting.guest_folder_placeholder", "Folder on this computer (optional)"},
    {"hosting.hide_address_and_port", "Hide address and port"},
    {"hosting.host_folder_placeholder", "Folder to share"},
    {"hosting.invitation_placeholder", "Paste the invitation code"},
    {"hosting.no_shared_notes_yet", "No shared notes yet."},
    {"hosting.port_placeholder", "Port"},
    {"hosting.read_only", "Read-only"},
    {"hosting.reload_latest_note", "Reload latest note"},
    {"hosting.save_shared_note", "Save shared note"},
    {"hosting.save_the_shared_note_before_leaving", "Save the shared note before leaving."},
    {"hosting.searching_the_shared_folder", "Searching the shared folder…"},
    {"hosting.shared_folder", "Shared folder"},
    {"hosting.sharing_active", "Sharing active"},
    {"hosting.the_same_section_was_edited_at_the_same", "The same section was edited at the same time. Your edits are still here. Choose which version to save."},
    {"hosting.this_note_is_no_longer_available_from_the", "This note is no longer available from the host. Your edits remain in this window."},
    {"hosting.this_shared_note_has_unsaved_changes", "This shared note has unsaved changes."},
    {"hosting.unsaved_changes", "Unsaved changes"},
    {"hosting.update_the_host_to_search_shared_notes", "Update the host to search shared notes."},
    {"hosting.working", "Working…"},
    {"images.could_not_display_the_image", "Could not display the image."},
    {"images.open_image", "Open image"},
    {"launch.could_not_find_the_attached_image", "Could not find the attached image."},
    {"launch.could_not_find_the_folder_containing_the_linked", "Could not find the folder containing the linked file."},
    {"launch.could_not_open_the_file_manager", "Could not open the file manager."},
    {"launch.could_not_open_the_image", "Could not open the image."},
    {"launch.the_linked_path_is_neither_a_file_nor", "The linked path is neither a file nor a folder."},
    {"members.back_to_sharing", "Back to sharing"},
    {"members.display_name", "Display name"},
    {"members.handle", "@handle"},
    {"members.list", "List"},
    {"path_warnings.a_different_file_or_folder_now_occupies_the", "A different file or folder now occupies the original path."},
    {"path_warnings.choose_a_new_linked_path", "Choose a new linked path"},
    {"path_warnings.choose_a_new_path", "Choose a new path…"},
    {"path_warnings.the_linked_file_or_folder_has_moved", "The linked file or folder has moved."},
    {"path_warnings.the_linked_file_or_folder_was_deleted_or", "The linked file or folder was deleted or could not be found at its new location."},
    {"path_warnings.the_linked_path_is_not_accessible", "The linked path is not accessible."},
    {"path_warnings.update_to_moved_path", "Update to moved path"},
    {"plugins.choose_folder", "Choose a folder…"},
    {"plugins.commands", "Commands"},
    {"plugins.confirm_delete", "Delete this plugin?"},
    {"plugins.confirm_install", "Install and enable this plugin?"},
    {"plugins.confirm_update", "Replace and enable this plugin?"},
    {"plugins.disable", "Disable"},
    {"plugins.disabled", "Disabled"},
    {"plugins.empty", "No plugins installed"},
    {"plugins.enable", "Enable"},
    {"plugins.enabled", "Enabled"},
    {"plugins.failed", "Load failed"},
    {"plugins.install", "Install plugin…"},
    {"plugins.installing", "Installing plugin…"},
    {"plugins.loading", "Loading…"},
    {"plugins.memo_file_too_large", "The Markdown file exceeds the memo size limit."},
    {"plugins.memo_folder_changed", "Choose the plugin folder again. Its location or identity has changed."},
    {"plugins.memo_folder_required", "Choose an approved folder in the plugin settings first."},
    {"plugins.memo_invalid_filename", "Use a single Markdown filename ending in .md."},
    {"plugins.memo_permission", "This plugin can open or create Markdown-linked memos in a folder you choose."},
    {"plugins.memo_permission_missing", "This plugin does not have permission to create memos."},
    {"plugins.memo_unsafe_file", "The memo must point to a regular file inside the selected folder."},
    {"plugins.no_commands", "No commands registered"},
    {"plugins.no_settings", "This plugin has no settings."},
    {"plugins.palette_search", "Search commands…"},
    {"plugins.retry", "Retry"},
    {"plugins.select_zip", "Select a plugin ZIP"},
    {"plugins.settings_too_long", "A plugin setting exceeds the allowed length."},
    {"plugins.title", "Plugins"},
    {"settings.accent_color", "Accent color"},
    {"settings.background_shortcut_placeholder", "e.g. secondary-alt-b"},
    {"settings.choose_different_shortcuts_for_text_and_background_colors", "Choose different shortcuts for text and background colors."},
    {"settings.editor_background", "Editor background"},
    {"settings.editor_foreground", "Editor text"},
    {"settings.editor_shortcuts", "Editor shortcuts"},
    {"settings.english", "English"},
    {"settings.import_notes", "Import notes"},
    {"settings.import_obsidian", "Import Obsidian"},
    {"settings.importing_obsidian", "Importing Obsidian notes…"},
    {"settings.join_two_modifier_keys_and_a_letter_or", "Join two modifier keys and a letter or number with hyphens. secondary means Cmd on macOS and Ctrl elsewhere. Leave the field blank to disable the shortcut."},
    {"settings.korean", "한국어"},
    {"settings.language", "Language"},
    {"settings.language_help", "Choose a display language or follow your computer’s language."},
    {"settings.line_numbers", "Line numbers"},
    {"settings.no_markdown_notes_found", "This folder contains no Markdown notes."},
    {"settings.restore_default_colors", "Restore default colors"},
    {"settings.save_shortcuts", "Save shortcuts"},
    {"settings.save_theme", "Save theme"},
    {"settings.select_obsidian_vault", "Choose an Obsidian vault folder"},
    {"settings.sidebar_background", "Sidebar background"},
    {"settings.system_language", "System default"},
    {"settings.text_color", "Text color"},
    {"settings.text_shortcut_placeholder", "e.g. secondary-alt-f"},
    {"settings.theme", "Theme"},
    {"sharing.a_duplicate_image_was_attached", "A duplicate image was attached."},
    {"sharing.an_image_was_received_that_is_not_attached", "An image was received that is not attached to the note."},
    {"sharing.choose_a_folder", "Choose a folder."},
    {"sharing.choose_a_path_relative_to_the_shared_folder", "Choose a path relative to the shared folder."},
    {"sharing.could_not_add_the_comment", "Could not add the comment."},
    {"sharing.could_not_change_the_comment_resolution_status", "Could not change the comment resolution status."},
    {"sharing.could_not_change_the_notification_s_read_status", "Could not change the notification's read status."},
    {"sharing.could_not_delete_the_shared_note", "Could not delete the shared note."},
    {"sharing.could_not_load_shared_activity", "Could not load shared activity."},
    {"sharing.could_not_open_the_attached_image", "Could not open the attached image."},
    {"sharing.could_not_open_the_shared_folder", "Could not open the shared folder."},
    {"sharing.could_not_open_the_shared_note", "Could not open the shared note."},
    {"sharing.could_not_read_comments_on_the_shared_note", "Could not read comments on the shared note."},
    {"sharing.could_not_read_the_attached_image", "Could not read the attached image."},
    {"sharing.could_not_read_the_image_dimensions", "Could not read the image dimensions."},
    {"sharing.could_not_read_the_notifications", "Could not read the notifications."},
    {"sharing.could_not_read_the_shared_notes_list", "Could not read the shared notes list."},
    {"sharing.could_not_save_member_settings", "Could not save member settings."},
    {"sharing.could_not_save_the_shared_note", "Could not save the shared note."},
    {"sharing.could_not_search_shared_notes", "Could not search shared notes."},
    {"sharing.could_not_sync_the_shared_notes", "Could not sync the shared notes."},
    {"sharing.invalid_invitation", "The invitation code is invalid."},
    {"sharing.read_device_key_error", "Could not read the device authentication key."},
    {"sharing.shared_folder_note", "Shared folder note"},
    {"sharing.shared_images_can_be_up_to_32_mb", "Shared images can be up to 32 MB each."},
    {"sharing.shared_notes_can_be_up_to_4_mb", "Shared notes can be up to 4 MB each."},
    {"sharing.search_text_can_be_up_to_200_characters", "Search text can be up to 200 characters."},
    {"collaboration.too_many_devices_are_waiting_for_approval_try",
     "Too many devices are waiting for approval. Try again later."},
    {"sharing.the_existing_image_information_has_changed", "The existing image information has changed."},
    {"sharing.the_host_does_not_have_this_file_or", "The host does not have this file or folder."},
    {"sharing.the_host_has_unsaved_edits_in_this_note", "The host has unsaved edits in this note."},
    {"sharing.the_image_data_is_invalid", "The image data is invalid."},
    {"sharing.the_shared_note_has_no_linked_path", "The shared note has no linked path."},
    {"sharing.this_image_format_is_unsupported", "This image format is unsupported."},
    {"sharing.this_note_is_outside_the_shared_folder", "This note is outside the shared folder."},
    {"sync.replace_the_shared_note_with_your_edits", "Replace the shared note with your edits?"},
    {"sync.save_my_edits", "Save my edits"},
    {"sync.this_will_overwrite_other_people_s_changes_saved", "This will overwrite other people's changes saved on the host."},
    {"transport.could_not_connect_to_the_host", "Could not connect to the host."},
    {"transport.could_not_create_the_device_authentication_key", "Could not create the device authentication key."},
    {"transport.could_not_find_the_host_address", "Could not find the host address."},
    {"transport.could_not_load_the_sharing_credentials", "Could not load the sharing credentials."},
    {"transport.could_not_open_the_hosting_port", "Could not open the hosting port."},
    {"transport.could_not_read_the_shared_member_information", "Could not read the shared member information."},
    {"transport.could_not_read_the_sharing_certificate", "Could not read the sharing certificate."},
    {"transport.device_authentication_failed", "Device authentication failed."},
    {"transport.enter_a_share_name_of_1_to_80", "Enter a share name of 1 to 80 characters."},
    {"transport.enter_an_ipv4_address_or_domain_name_for", "Enter an IPv4 address or domain name for participants to use."},
    {"transport.no_folder_is_available_to_store_the_sharing", "No folder is available to store the sharing credentials."},
    {"transport.paste_a_dovu_invitation_code", "Paste a dovu invitation code."},
    {"transport.reconnect_to_the_host", "Reconnect to the host."},
    {"transport.the_invitation_code_is_too_long", "The invitation code is too long."},
    {"transport.the_saved_sharing_credentials_are_invalid", "The saved sharing credentials are invalid."},
    {"transport.the_shared_data_exceeds_the_allowed_size", "The shared data exceeds the allowed size."},
    {"transport.the_shared_data_exceeds_the_size_limit_for", "The shared data exceeds the size limit for one request."},
    {"ui.add_favorite", "☆ Add favorite"},
    {"ui.add_icon", "Add icon"},
    {"ui.choose_an_emoji_for_this_note", "Choose an emoji for this note"},
    {"ui.choose_file", "Choose file"},
    {"ui.create_or_open_a_linked_note", "Create or open a linked note"},
    {"ui.delete_note", "Delete note"},
    {"ui.delete_this_note", "Delete this note?"},
    {"ui.link_notes_to_files_or_folders", "Link notes to files or folders."},
    {"ui.link_path", "Link path"},
    {"ui.no_favorites_yet", "No favorites yet."},
    {"ui.no_headings_yet", "No headings yet."},
    {"ui.no_linked_notes_yet", "No linked notes yet."},
    {"ui.note", "+ Note"},
    {"ui.open_a_linked_note", "Open a linked note"},
    {"ui.open_location_in_file_manager", "Open location in file manager"},
    {"ui.outline", "Outline"},
    {"ui.paths", "Paths"},
    {"ui.remove_favorite", "★ Remove favorite"},
    {"ui.retry_save", "Retry save"},
    {"ui.switch_theme", "Switch theme"},
    {"ui.the_saved_host_note_changed_while_you_were", "The saved host note changed while you were editing."},
    {"ui.the_shared_note_was_deleted", "The shared note was deleted."},
    {"ui.type_tag_in_a_note_to_add_a", "Type #tag in a note to add a tag."},
    {"workspace.alias_placeholder", "Note name"},
    {"workspace.file_folder_placeholder", "File or folder path"},
    {"workspace.link_placeholder", "Path to link to this note"},
    {"workspace.remove_icon", "Remove icon"},
    {"workspace.search_placeholder", "Search notes"},
};

// Names a text may put between braces; "0" and "1" count as names too, as in "{0} · Devices: {1}".
// A text that introduces a new name needs it added here, or SamePlaceholdersInBothLanguages fails
// for its key. The check runs in that one direction: a name listed here that no text uses goes
// unreported. The set is only asked whether it contains a name, so the order of the entries has no
// meaning.
const std::set<std::string> kPlaceholderNames = {"0",      "1",    "command", "count",  "error", "event",    "failure", "handle",
                                                 "imported", "minutes", "name", "number", "path",    "short",
                                                 "skipped", "title", "unread", "version"};

// Flattens the nested key list into the full form the catalogs use, namespace, dot, name:
// "activity" and "added" become "activity.added". The prefix keeps equal names apart, so
// "add_favorite" under "common" and under "ui" gives two keys. The set is built anew on each call
// and returned by value, so a test that needs it more than once keeps it in a local.
std::set<std::string> expected_keys() {
    // The set keeps the keys sorted, so missing keys are later reported in key order, and it holds
    // a name written twice in one namespace just once.
    std::set<std::string> keys;
    for (const auto& [space, names] : kCatalogKeys) {
        // Both views become std::string before they are joined, because a string_view cannot be
        // added to a literal with +. The finished key owns its characters and can be looked up in
        // a catalog as it is.
        for (std::string_view name : names) keys.insert(std::string(space) + "." + std::string(name));
    }
    return keys;
}

// Every "{name}" of a text, in order (names may repeat).
std::multiset<std::string> placeholders(std::string_view text) {
    // A multiset sorts the names and keeps repeats. Two texts therefore compare equal when they
    // use the same names equally often, wherever the names stand in the sentence. That suits
    // translations, whose word order differs: "{0} of {1}" and "{1}: {0}" both give "0" and "1",
    // while a text that uses "{0}" twice differs from one that uses it once.
    std::multiset<std::string> names;
    size_t pos = 0;
    // The condition both moves pos to the next opening brace and tests for the end. The inner
    // parentheses are needed: without them the comparison would run first and pos would receive
    // its true or false instead of a position. A text without braces never enters the loop and
    // gives an empty set.
    while ((pos = text.find('{', pos)) != std::string_view::npos) {
        // The search starts behind the opening brace, so a "}" that stands earlier in the text is
        // never taken as the end of this placeholder.
        size_t close = text.find('}', pos + 1);
        // An opening brace that is never closed ends the scan without an error, and the names
        // found before it are kept. No later placeholder can be lost by this, as a complete one
        // would have supplied the closing brace.
        if (close == std::string_view::npos) break;
        // The name is what lies between the braces. In "Line {number}" the braces are at 5 and 12,
        // so the name starts at 6 and is 12 - 5 - 1 = 6 characters long. "{}" gives an empty name,
        // which kPlaceholderNames does not hold, and in "{a{b}" the second brace becomes part of
        // the name "a{b".
        names.insert(std::string(text.substr(pos + 1, close - pos - 1)));
        // Going on behind the closing brace guarantees progress. In "Line {number}" pos becomes
        // 13, the length of the text; a find from there is valid and returns npos, which ends the
        // loop.
        pos = close + 1;
    }
    return names;
}

// Guards the list in this file, not the catalogs. Adding or removing a key means changing the
// total here as well, so a line lost or doubled while editing the long table does not go unnoticed
// as a mere change of the list.
TEST(Catalogs, KeyListHasItsStatedSize) {
    // Counts the rows of the table, so a namespace that is written in two rows would count twice
    // and fail here, even though its keys would still flatten correctly.
    EXPECT_EQ(kCatalogKeys.size(), 26u);
    // Counts distinct full keys, not the names as written. If a new name repeats one already in
    // its namespace, the total stays the same, and the failure after raising the number by one
    // points to the repetition. Replacing one key by another also leaves the total alone; that
    // change shows up in HoldExactlyTheProgramKeys instead.
    EXPECT_EQ(expected_keys().size(), 466u);
}

// Compares the keys in both directions, because each direction finds a different mistake: the
// first pass finds a key of the list that a catalog lacks, the second a catalog entry the list
// does not know. A misspelt key in a catalog appears in both, once as missing under the right name
// and once as extra under the wrong one.
TEST(Catalogs, HoldExactlyTheProgramKeys) {
    // Built once in front of the loop, so both languages are held against the same list.
    const std::set<std::string> expected = expected_keys();
    for (Language language : {Language::English, Language::Korean}) {
        // The failure messages below name keys but no language. The trace adds the language code
        // to them, and it ends with each pass of the loop, so the second language does not carry
        // the code of the first.
        SCOPED_TRACE(std::string(language_code(language)));
        const Catalog& catalog = builtin_catalog(language);
        // The keys are collected instead of checked one at a time, so a single failure shows the
        // whole difference for a language. Both vectors are declared inside the loop and start
        // empty for each language.
        std::vector<std::string> missing, extra;
        for (const std::string& key : expected) {
            if (!catalog.contains(key)) missing.push_back(key);
        }
        for (const auto& [key, text] : catalog) {
            // Here the catalog is walked and the list is asked. The text plays no part: an entry
            // with an unknown key is extra whatever it says.
            if (!expected.contains(key)) extra.push_back(key);
        }
        // EXPECT rather than ASSERT lets the test go on to the extra keys and then to the other
        // language after a failure. PrintToString writes the vector out as a list; GoogleTest cuts
        // a very long container short, so after a large change the message may not name every key.
        EXPECT_TRUE(missing.empty()) << "missing: " << ::testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << "extra: " << ::testing::PrintToString(extra);
    }
}

// Keeps a translation usable with the values the program fills in. A placeholder dropped from one
// language would lose a value there, and one spelt differently would have no value of that name.
// The English catalog leads: each of its texts is compared with the Korean one of the same key,
// and its names are then checked against the known ones.
TEST(Catalogs, SamePlaceholdersInBothLanguages) {
    const Catalog& english = builtin_catalog(Language::English);
    const Catalog& korean = builtin_catalog(Language::Korean);
    // Only English keys are visited. A key found in the Korean catalog alone is never compared
    // here; it counts as extra in HoldExactlyTheProgramKeys.
    for (const auto& [key, text] : english) {
        auto it = korean.find(key);
        // Skipping is also what keeps the code below valid, since it->second must not be read from
        // the end iterator. The loop goes on with the next key, so one missing translation does
        // not hide differences in the others.
        if (it == korean.end()) continue;  // reported by HoldExactlyTheProgramKeys
        // The multisets compare names and how often each occurs, not their positions. For
        // "members.devices", "{0} · Devices: {1}" in English, a Korean text that puts {1} first
        // still passes, but one with {0} alone fails, and so does one with a second {1}. Texts
        // without placeholders on both sides give two empty sets and pass.
        EXPECT_EQ(placeholders(text), placeholders(it->second)) << key;
        // Checks the English names only. The Korean ones need no loop of their own: if they equal
        // the English ones, this loop covers them, and if they do not, the comparison above has
        // already failed. The returned multiset lives until the loop ends, as the range of a
        // range-based for does.
        for (const std::string& name : placeholders(text)) {
            // This catches what the comparison of the languages cannot, a name misspelt in the
            // same way in both. The message shows the key and the name in braces; a name that
            // occurs twice in a text is reported twice.
            EXPECT_TRUE(kPlaceholderNames.contains(name)) << key << ": {" << name << "}";
        }
    }
}

// The two languages are held to different rules. A Korean text must also look translated, and the
// exceptions to that are taken out one after the other before the Hangul check; an English text
// only has to say something.
TEST(Catalogs, NoEmptyOrUntranslatedTexts) {
    // A Korean text holds at least one Hangul syllable (U+AC00..U+D7A3, lead
    // byte 0xEA..0xED in UTF-8); only the name of English itself stays
    // English, and a text that is one placeholder alone has no words.
    auto has_hangul = [](std::string_view text) {
        // The bytes are read as unsigned char because plain char may be signed. There 0xEA would
        // be -22, the comparison with 0xEA, which is 234, would be false, and no text would ever
        // seem to hold Hangul.
        for (unsigned char c : text) {
            // One byte is enough to decide, without decoding the text. Continuation bytes lie in
            // 0x80 to 0xBF, so they cannot fall into this range by chance. "가" is EA B0 80 and
            // matches at its first byte, while the punctuation used in the texts does not: "…" is
            // E2 80 A6, "“" is E2 80 9C and "·" is C2 B7. The first match settles it, so a text
            // that mixes Hangul with Latin names passes.
            if (c >= 0xEA && c <= 0xED) return true;
        }
        // Reached by a text of ASCII letters, digits and signs alone, which is how an English text
        // left in the Korean catalog shows itself.
        return false;
    };
    for (const auto& [key, text] : builtin_catalog(Language::Korean)) {
        EXPECT_FALSE(text.empty()) << key;
        // The exception comes after the check for an empty text, so this entry too must hold
        // something. Its key is compared in full; any other text that has to stay English in the
        // Korean catalog needs an exception of its own here.
        if (key == "settings.english") continue;
        // Takes out a text such as "{error}". The count rules out "{0}{1}", which has the right
        // first and last characters but two names. The last condition demands that the first
        // closing brace is also the final character: "{a} b}" begins and ends with braces and has
        // one name, but its first "}" is at 2 and not at 5, so it still has to contain Hangul.
        if (text.front() == '{' && text.back() == '}' && placeholders(text).size() == 1 &&
            text.find('}') == text.size() - 1) {
            continue;
        }
        // Printing the text beside the key shows at once what was left untranslated. The loop
        // carries on, so all such entries appear in one run.
        EXPECT_TRUE(has_hangul(text)) << key << ": " << text;
    }
    // English texts get no counterpart to the Hangul check, and a ban on Hangul would not hold:
    // "settings.korean" is "한국어" in the English catalog as well, since a language is listed under
    // its own name.
    for (const auto& [key, text] : builtin_catalog(Language::English)) EXPECT_FALSE(text.empty()) << key;
}

// Compares word for word, with punctuation, typographic quotes and the number of spaces. Changing
// an English text that is listed therefore means changing kEnglishTexts too. The table does not
// cover the whole catalog: "plugins.command_failed", for one, is a key without an entry, so its
// wording is free as far as this test goes.
TEST(Catalogs, EnglishTextsAsQuoted) {
    const Catalog& english = builtin_catalog(Language::English);
    for (const auto& [key, text] : kEnglishTexts) {
        // The key is a string_view into the table and is passed to find as it is, without a
        // std::string being made for it.
        auto it = english.find(key);
        // ASSERT is needed because the next line reads through the iterator, which must not be
        // done at the end of the catalog. It leaves the test at once, so entries further down the
        // table stay unchecked until the missing key is back.
        ASSERT_NE(it, english.end()) << key;
        // A differing text does not stop the loop, unlike a missing key, so one run shows every
        // changed text up to the first key that is not found. GoogleTest prints both strings, and
        // the key says which entry they belong to.
        EXPECT_EQ(it->second, text) << key;
    }
}

// The name is looked for in both languages, so a translation may neither capitalise it nor write
// it in Hangul. EnglishTextsAsQuoted already fixes the wording of these keys in English; for
// Korean this test is the one here that looks at the words themselves.
TEST(Catalogs, ProgramNameIsWrittenDovu) {
    for (Language language : {Language::English, Language::Korean}) {
        // These keys are chosen by hand. A new text that mentions the program is checked only once
        // its key is added to this list.
        for (std::string_view key : {"main.could_not_open_the_dovu_window",
                                     "store.this_database_requires_a_newer_version_of_dovu",
                                     "transport.paste_a_dovu_invitation_code", "startup.usage"}) {
            // find is case-sensitive: "Usage: dovu [path]" has the name at position 7 and passes,
            // while "Dovu" alone would give npos and fail. Where the name stands does not matter,
            // which leaves the translation free in its word order.
            EXPECT_NE(translate_in(language, key).find("dovu"), std::string_view::npos) << key;
        }
    }
}

// Covers what a valid catalog may contain: white space around the object, escapes, raw UTF-8, keys
// in any order and a key that occurs twice. The other reader test covers the input that has to be
// refused.
TEST(CatalogReader, ReadsAnObjectOfTexts) {
    // The backslashes are doubled so that the C++ compiler leaves the escapes alone and the reader
    // receives them as JSON writes them. The bytes of "c" are the opposite case: the compiler
    // resolves those escapes, and the reader sees three raw UTF-8 bytes. The blank in front and
    // the blank and line feed behind the object are there to show that surrounding white space is
    // accepted.
    Result<Catalog> catalog = read_catalog(
        " {\"b\": \"two\", \"a\": \"caf\\u00e9 \\ud83d\\ude00\\n\", \"b\": \"later\", \"c\": \"\xea\xb0\x80\"} \n");
    // Stops the test if reading failed, since the lines below use the catalog inside the result.
    // The message then gives the reader's own reason.
    ASSERT_TRUE(catalog) << catalog.error().one_line();
    // The input has four pairs but three different keys, as "b" stands in it twice.
    EXPECT_EQ(catalog->size(), 3u);
    EXPECT_EQ(catalog->at("a"), "caf\xc3\xa9 \xf0\x9f\x98\x80\n");
    EXPECT_EQ(catalog->at("b"), "later");  // a repeated key keeps the later text
    // Text outside ASCII that is not escaped comes out byte for byte as it went in.
    EXPECT_EQ(catalog->at("c"), "\xea\xb0\x80");
    // The input starts with "b", so finding "a" first shows that iteration follows the keys and
    // not the order of the text.
    EXPECT_EQ(catalog->begin()->first, "a");  // ordered by key
}

// Each input breaks one rule, and the expected message names that rule, so the test also notices
// an input refused for the wrong reason. Where a case gives a position, the line and column are
// part of what is checked.
TEST(CatalogReader, RefusesWhatIsNotAnObjectOfTexts) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\"a\": \"x\",}", "trailing comma at line 1 column 11"},
        {"{\"a\": \"x\"} x", "trailing characters at line 1 column 12"},
        {"{\"a\": 1}", "invalid type: "},
        {"{\"a\": \"x\"", "EOF while parsing an object"},
        {"{\"a\": \"\xff\"}", "invalid unicode code point"},
        {"{\"a\": \"\\q\"}", "invalid escape"},
        {"{\"a\": \"\\udc00\"}", "lone leading surrogate in hex escape"},
        {"{\"a\"\n \"x\"}", "expected `:` at line 2 column 2"},
        {"[]", "invalid type: sequence, expected a map"},
    };
    // The cases are independent, and each input is read afresh, so their order does not matter and
    // a new one can go anywhere in the table.
    for (const auto& [input, message] : cases) {
        Result<Catalog> catalog = read_catalog(input);
        // Must be ASSERT, because error() below is meaningful only for a failed result. An input
        // that is accepted by mistake ends the test here and is printed; the cases after it are
        // not run.
        ASSERT_FALSE(catalog) << input;
        // Only the beginning is compared, which lets a case leave the rest open. "invalid type: "
        // stands for a number where a text belongs, without fixing how the reader describes that
        // number, and the cases for a bad byte or a bad escape give no position. The cases that
        // end in a line and column fix the message up to there. On a mismatch the input is printed
        // with the message that came instead.
        EXPECT_TRUE(catalog.error().message().starts_with(message))
            << input << " -> " << catalog.error().message();
    }
}

}  // namespace
}  // namespace dovu
