// Backups: the backup folder, copies of the database, and restores.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "common/clock.h"
#include "common/log.h"
#include "common/text.h"
#include "core/database/database.h"
#include "server/backup.h"
#include "server/frontend.h"
#include "server/routes/routes.h"

namespace tillhaven::server {

namespace fs = std::filesystem;

namespace {

// Reports the folder backups go to now. is_custom is true when a non-blank backup_dir setting is
// stored, and is_default compares the folder in use with the default folder, so a custom setting
// naming the default folder yields both true.
Json location_answer(db::Session& s) {
    fs::path in_use = backup_folder(s);
    std::string custom = trim(db::setting_value(s, "backup_dir").value_or(""));
    return {{"path", in_use.string()},
            {"is_custom", !custom.empty()},
            {"is_default", in_use == default_backup_folder()}};
}

Response get_location(const Request&, db::Session& s) {
    return ok(location_answer(s));
}

// A missing, non-text or blank path clears the custom setting and falls back to the default
// folder. Any other path is made absolute, created, checked for write access and tried as a backup
// target before it is stored, so a refused path leaves the previous setting untouched.
Response set_location(const Request& req, db::Session& s) {
    Json body = req.json();
    std::string path = body.is_object() && body.contains("path") && body["path"].is_string()
                           ? trim(body["path"].get<std::string>())
                           : std::string();
    if (path.empty()) {
        // Deleting the row is what returns backups to the default folder; the answer names the
        // folder make_default_backup_folder gives rather than re-reading the setting.
        auto st = s.prepare("DELETE FROM app_settings WHERE \"key\" = 'backup_dir'");
        st.run();
        s.commit();
        return ok({{"path", make_default_backup_folder().string()},
                   {"is_custom", false},
                   {"is_default", true}});
    }
    // A NUL would cut the path short wherever the system reads it.
    if (path.find('\0') != std::string::npos)
        return err("Could not use that folder: the path contains a NUL character", 400);
    // A relative path resolves against the server's working directory, and lexically_normal
    // collapses "a/./b/../c" to "a/c" without touching the disk.
    fs::path folder = fs::absolute(fs::path(path)).lexically_normal();
    std::error_code ec;
    // An existing folder is not an error here; a failure such as a file standing at that path, or
    // no permission to create it, is reported as 400.
    fs::create_directories(folder, ec);
    if (ec) return err("Could not use that folder: " + ec.message(), 400);
    // access() tests write permission with the process's real user and group ids.
    if (access(folder.c_str(), W_OK) != 0) return err("That folder is not writable", 400);
    // Tried the way a backup will use it, so that a folder that takes no backup is never stored.
    if (auto problem = backup_folder_problem(folder.string()))
        return err("Could not use that folder: " + *problem, 400);
    std::string stored = folder.string();
    // lexically_normal keeps a trailing separator, so "/data/backups/" is stored as
    // "/data/backups"; the size check keeps the root "/" whole.
    if (stored.size() > 1 && stored.back() == '/') stored.pop_back();
    db::put_setting(s, "backup_dir", stored);
    s.commit();
    return ok({{"path", stored}, {"is_custom", true}, {"is_default", false}});
}

// Any exception, from making the copy or from reading its size, becomes a 500 with the exception's
// message.
Response create_backup(const Request&, db::Session& s) {
    try {
        fs::path file = make_backup(s, "tillhaven_backup_");
        return ok({{"filename", file.filename().string()}, {"size", fs::file_size(file)}});
    } catch (const std::exception& e) {
        return err(std::string("Backup failed: ") + e.what(), 500);
    }
}

// Lists regular files ending in ".db" in the backup folder. With the error_code form, a folder
// that cannot be opened yields no entries and the answer is an empty list.
Response list_backups(const Request&, db::Session& s) {
    fs::path folder = backup_folder(s);
    std::vector<fs::directory_entry> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file(ec) && entry.path().filename().string().ends_with(".db"))
            files.push_back(entry);
    // Names are sorted in descending text order: "b.db" comes before "a.db".
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return a.path().filename().string() > b.path().filename().string();
    });
    Json list = Json::array();
    for (const auto& f : files) {
        struct stat st {};
        stat(f.path().c_str(), &st);
        // Joins the seconds and nanoseconds of the file's modification time into one system_clock
        // time before converting it to local time for the ISO text.
        auto mtime = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec) +
                     std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::nanoseconds(st.st_mtim.tv_nsec));
        list.push_back({{"filename", f.path().filename().string()},
                        {"size", f.file_size(ec)},
                        {"modified", format_iso_datetime(clock::to_local(mtime))}});
    }
    return ok(list);
}

// Any exception from replacing the database becomes a 500; on success the answer echoes the name
// the caller used, not a path.
Response restore_from(const fs::path& file, const std::string& answer_name) {
    try {
        replace_database_with(file);
    } catch (const std::exception& e) {
        return err(std::string("Restore failed: ") + e.what(), 500);
    }
    return ok({{"restored", true}, {"filename", answer_name}});
}

// Whether the file is a sound database of this application; the reason is logged when not.
bool restorable(const fs::path& file, const std::string& shown_name) {
    // The problem text is only logged; the caller sends its own generic refusal to the client.
    auto problem = restore_candidate_problem(file);
    if (problem)
        get_logger("tillhaven").warning("Restore refused for " + shown_name + ": " + *problem);
    return !problem;
}

// Restores a file named relative to the backup folder. Both the folder and the joined path are
// canonicalised, so ".." and symlinks are resolved before the containment test.
Response restore_backup(const Request& req, db::Session& s) {
    Json body = req.json_if_sent().value_or(Json::object());
    std::string name = body.is_object() && body.contains("filename") && body["filename"].is_string()
                           ? trim(body["filename"].get<std::string>())
                           : std::string();
    if (name.empty()) return err("No filename provided", 400);
    fs::path folder = fs::weakly_canonical(backup_folder(s));
    std::error_code ec;
    fs::path file = fs::weakly_canonical(folder / fs::path(name), ec);
    // Compares path elements, not text: "/backups2/x.db" does not pass for the folder "/backups",
    // and "../x.db" stops matching before the folder's end and is refused.
    auto [f_end, _] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    // A name that resolves to the folder itself, such as ".", is refused too.
    if (ec || f_end != folder.end() || file == folder) return err("Invalid backup path", 403);
    if (!fs::exists(file, ec)) return err("Backup file not found", 404);
    try {
        // A quick header check comes first; an exception while reading the file is a 500 rather
        // than a refusal.
        if (!looks_like_sqlite(file))
            return err("File does not appear to be a valid Tillhaven backup", 400);
    } catch (const std::exception& e) {
        return err(std::string("Could not read backup file: ") + e.what(), 500);
    }
    if (!restorable(file, name))
        return err("File does not appear to be a valid Tillhaven backup", 400);
    // The session is closed before the database file is replaced, and it is not used after this
    // point.
    s.close();
    return restore_from(file, name);
}

// Takes a multipart upload named "file". The SQLite header check runs on the content in memory, so
// an upload that plainly is not a database never reaches the disk.
Response restore_upload(const Request& req, db::Session& s) {
    const auto* upload = req.file("file");
    if (!upload) return err("No file uploaded", 400);
    if (upload->filename.empty()) return err("No file selected", 400);
    if (!std::string_view(upload->content).starts_with(SQLITE_HEADER))
        return err("That file does not look like a Tillhaven backup", 400);
    // The upload is restored from a temporary file that the list does not show, and kept under its
    // own name only once the restore has succeeded: a refused, failed or interrupted upload never
    // shows in the list.
    const std::string stem = "restored_" + format_file_stamp(clock::local_now());
    fs::path incoming;
    try {
        // The temporary file is written into the backup folder, so publishing it later only has to
        // give it its listed name in that same folder.
        incoming = write_temporary_file(backup_folder(s), stem, upload->content);
    } catch (const std::exception& e) {
        return err(std::string("Restore failed: ") + e.what(), 500);
    }
    // A refused upload is removed at once and leaves no trace in the backup folder.
    if (!restorable(incoming, upload->filename)) {
        std::error_code ignored;
        fs::remove(incoming, ignored);
        return err("That file does not look like a Tillhaven backup", 400);
    }
    s.close();
    auto discard = [&incoming] {
        std::error_code ignored;
        fs::remove(incoming, ignored);
    };
    try {
        // If the restore failed without being undone, the upload is the database now in service,
        // so it is published; it is discarded only if publishing also fails.
        replace_database_with(incoming);
    } catch (const RestoreNotUndone& e) {
        // The upload is what is in service now: it is kept where the user can find it.
        try {
            publish_temporary_file(incoming, stem);
        } catch (const std::exception&) {
            discard();
        }
        return err(std::string("Restore failed: ") + e.what(), 500);
    } catch (const std::exception& e) {
        discard();
        return err(std::string("Restore failed: ") + e.what(), 500);
    }
    fs::path saved;
    try {
        // This runs only after a successful restore. A failure to publish is still a 500, although
        // the database has already been replaced.
        saved = publish_temporary_file(incoming, stem);
    } catch (const std::exception& e) {
        discard();
        return err(std::string("Restore failed: the upload could not be kept: ") + e.what(), 500);
    }
    return ok({{"restored", true}, {"filename", saved.filename().string()}});
}

}  // namespace

// Both "" and "/create" make a backup, and both "" and "/list" list backups, so either path works
// for each.
void register_backup_routes(Router::Group g) {
    g.get("/location", get_location);
    g.post("/location", set_location, kRequireJson);
    g.post("", create_backup);
    g.post("/create", create_backup);
    g.get("", list_backups);
    g.get("/list", list_backups);
    // A restore replaces the database file: no other request may run meanwhile.
    g.post("/restore", restore_backup, kExclusive);
    g.post("/restore-upload", restore_upload, kExclusive);
}

}  // namespace tillhaven::server
