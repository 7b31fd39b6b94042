/*
 * Keeps each camera as one item of the desktop keyring: the attributes carry the service, the
 * protocol and the camera's id, the label carries the name, and the secret carries the encoded
 * record with the password. The asynchronous methods wrap a blocking method in a coroutine and run
 * it on the catalog's queue, so libsecret's synchronous calls hold up that queue and not the
 * caller. A locked keyring is reported as a failure, not as an empty or missing result. Keyring
 * failures are logged and thrown as one general problem.
 */
#include "ZTEngine/catalog/CameraCatalog.hpp"

// The D-Bus path calls read and delete without building an item object per match.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "ZTEngine/client/EnginePools.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTFoundation/Secrets.hpp"
#include "ZTFoundation/ZTLog.hpp"

namespace zt {
namespace {

const ZTLog::Logger& log() {
    static const ZTLog::Logger logger = ZTLog::logger("catalog");
    return logger;
}

// The caller keeps ownership of `error`; the throw unwinds through its ErrorPtr, which frees it.
// The detail goes to the log, and the exception carries only the general problem.
[[noreturn]] void fail(std::string_view what, const GError* error = nullptr) {
    log().error("Keyring {} failed: {}", what, error && error->message ? error->message : "no detail");
    throw DiagnosticProblemError(DiagnosticProblem::keychain);
}

// Owners of the GLib objects the calls hand back.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using TextPtr = std::unique_ptr<gchar, GFree>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

const SecretSchema* schema() {
    // Value-initialised: SecretSchema has reserved fields.
    static const SecretSchema s = [] {
        SecretSchema out{};
        out.name = CameraCatalog::schemaName.data();
        out.flags = SECRET_SCHEMA_NONE;  // items carry and match xdg:schema
        const char* names[] = {"server", "protocol", "account"};
        // The zeroed entry after these three has no name, which is how libsecret finds the end of
        // the list.
        for (int i = 0; i < 3; ++i) {
            out.attributes[i].name = names[i];
            out.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        }
        return out;
    }();
    return &s;
}

// The table borrows the strings of `attributes`.
TablePtr table(const CameraCatalog::Attributes& attributes) {
    // No free functions are given, so destroying the table leaves the strings alone. `attributes`
    // must stay alive until the search or create call that uses the table has returned.
    TablePtr t(g_hash_table_new(g_str_hash, g_str_equal));
    for (const auto& [key, value] : attributes) {
        g_hash_table_insert(t.get(), const_cast<char*>(key.c_str()), const_cast<char*>(value.c_str()));
    }
    return t;
}

ServicePtr secretService() {
    GError* raw = nullptr;
    ServicePtr s(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!s || error) fail("connection", error.get());
    return s;
}

ItemList search(SecretService* s, const CameraCatalog::Attributes& attributes, SecretSearchFlags flags) {
    GError* raw = nullptr;
    auto t = table(attributes);
    // A null list without an error means that nothing matched; camerasNow() then has to find out
    // why.
    ItemList items(secret_service_search_sync(s, schema(), t.get(), flags, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) fail("search", error.get());
    return items;
}

struct StrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using Strv = std::unique_ptr<gchar*, StrvFree>;

// Object paths of the matching items as null-terminated arrays, split by lock state. An array may
// be missing or hold just its terminator; both count as none.
struct Paths {
    Strv unlocked;
    Strv locked;
    bool anyUnlocked() const { return unlocked && unlocked.get()[0]; }
    bool anyLocked() const { return locked && locked.get()[0]; }
};

Paths searchPaths(SecretService* s, const CameraCatalog::Attributes& attributes) {
    GError* raw = nullptr;
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    auto t = table(attributes);
    secret_service_search_for_dbus_paths_sync(s, schema(), t.get(), nullptr, &unlocked, &locked, &raw);
    Paths paths{Strv(unlocked), Strv(locked)};
    ErrorPtr error(raw);
    if (error) fail("search", error.get());
    return paths;
}

std::optional<std::string> attribute(SecretItem* item, const char* name) {
    // The table owns the strings and is freed on return, so the value is copied out.
    TablePtr attributes(secret_item_get_attributes(item));
    if (!attributes) return std::nullopt;
    auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), name));
    if (!value) return std::nullopt;
    return std::string(value);
}

// The keyring's default collection; nothing when the service has none.
CollectionPtr defaultCollection(SecretService* s) {
    GError* raw = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) fail("opening the default collection", error.get());
    return collection;
}

struct Listed {
    CameraSnapshot snapshot;
    std::uint64_t created;  // seconds; 0 when the service gave none (the distant past)
    std::string idText;
};

}  // namespace

std::shared_ptr<CameraCatalog> CameraCatalog::create(std::string service) {
    // libsecret's synchronous calls hold their thread, hence the blocking pool.
    return create(std::move(service), EnginePools::blocking().executor());
}

std::shared_ptr<CameraCatalog> CameraCatalog::create(std::string service, asio::any_io_executor executor) {
    return std::make_shared<CameraCatalog>(std::move(service), std::move(executor));
}

CameraCatalog::CameraCatalog(std::string service, asio::any_io_executor executor)
    : service_(std::move(service)), queue_(std::move(executor), "app.zentaro.camera-catalog") {}

// The attributes shared by all cameras of this service, used for listing; query() adds the id's
// text as `account` and so narrows the match to one camera.
CameraCatalog::Attributes CameraCatalog::baseQuery() const {
    return {{"server", service_}, {"protocol", std::string(protocolName)}};
}

CameraCatalog::Attributes CameraCatalog::query(const UUID& id) const {
    auto q = baseQuery();
    q.emplace("account", id.toString());
    return q;
}

std::vector<CameraSnapshot> CameraCatalog::camerasNow() const {
    auto s = secretService();
    // SECRET_SEARCH_ALL is needed to get more than the first match. Neither unlocking nor loading
    // of secrets is requested, so listing shows no prompt and reads no password.
    auto items = search(s.get(), baseQuery(), SECRET_SEARCH_ALL);
    if (!items) {
        // Nothing found may only mean nothing readable: a locked keyring is no empty list.
        auto collection = defaultCollection(s.get());
        if (collection && secret_collection_get_locked(collection.get()))
            fail("listing (the keyring is locked)");
        return {};
    }
    std::vector<Listed> listed;
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // A locked keyring cannot give a usable list (no camera could be read).
        if (secret_item_get_locked(item)) fail("listing (the keyring is locked)");
        auto account = attribute(item, "account");
        // An item whose account is missing or is no UUID is left out, and the rest of the list
        // still stands.
        auto id = account ? UUID::parse(*account) : std::nullopt;
        TextPtr label(secret_item_get_label(item));
        // Secret Service labels are always text; an empty one stands for none.
        if (!id || !label || !*label) continue;
        listed.push_back({{*id, label.get()}, secret_item_get_created(item), id->toString()});
    }
    // Creation times are whole seconds, so cameras added within one second tie; the id text
    // settles it and keeps the order the same from listing to listing. For (100, b), (100, a), (0,
    // c) the result is c, a, b.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.created != b.created) return a.created < b.created;
        return a.idText < b.idText;
    });
    std::vector<CameraSnapshot> out;
    out.reserve(listed.size());
    for (auto& entry : listed) out.push_back(std::move(entry.snapshot));
    return out;
}

StoredCamera CameraCatalog::storedCameraNow(const UUID& id) const {
    auto s = secretService();
    auto paths = searchPaths(s.get(), query(id));
    // An unlocked match is enough, even beside a locked one; only without one does the lock state
    // pick the message.
    if (!paths.anyUnlocked())
        fail(paths.anyLocked() ? "reading (the keyring is locked)" : "reading (no such camera)");
    GError* raw = nullptr;
    ValuePtr value(
        secret_service_get_secret_for_dbus_path_sync(s.get(), paths.unlocked.get()[0], nullptr, &raw));
    ErrorPtr error(raw);
    if (error || !value) fail("reading", error.get());
    gsize length = 0;
    // The bytes belong to `value`, which outlives the decoding below. An oversized record is
    // refused before it is parsed.
    const gchar* data = secret_value_get(value.get(), &length);
    if (!data || length > maxSecretBytes) fail("reading (secret missing or too large)");
    auto camera = StoredCamera::decode(std::string_view(data, length));
    if (!camera) fail("reading (the camera record is damaged)");
    return std::move(*camera);
}

void CameraCatalog::addNow(const CameraSnapshot& snapshot, const StoredCamera& stored) const {
    auto json = stored.encoded();     // an encoding failure is thrown as it is
    // Declared after `json`, so it is destroyed first, while the string still exists, also when a
    // later step throws.
    const ScopedWipe wipeJSON(json);  // it holds the password; libsecret keeps its own copy
    // The name becomes the item's label, and D-Bus strings have to be UTF-8.
    if (!g_utf8_validate(snapshot.name.data(), static_cast<gssize>(snapshot.name.size()), nullptr)) {
        fail("adding (the name is not UTF-8 text)");
    }
    auto s = secretService();
    auto attributes = query(snapshot.id);
    // The Secret Service replaces an item whose attributes match; adding must not.
    auto existing = searchPaths(s.get(), attributes);
    // A locked match counts too: it shows that the camera exists even though its secret cannot be
    // read.
    if (existing.anyUnlocked() || existing.anyLocked()) fail("adding (the camera is already there)");

    auto collection = defaultCollection(s.get());
    if (!collection) fail("adding (the keyring has no default collection)");
    // Creating in a locked collection would ask for a prompt that cannot show here.
    if (secret_collection_get_locked(collection.get())) fail("adding (the keyring is locked)");

    ValuePtr value(secret_value_new(json.data(), static_cast<gssize>(json.size()), "text/plain"));
    auto t = table(attributes);
    GError* raw = nullptr;
    std::unique_ptr<SecretItem, GObjectUnref> item(
        secret_item_create_sync(collection.get(), schema(), t.get(), snapshot.name.c_str(), value.get(),
                                SECRET_ITEM_CREATE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error || !item) fail("adding", error.get());
}

void CameraCatalog::removeNow(const UUID& id) const {
    auto s = secretService();
    auto paths = searchPaths(s.get(), query(id));
    // Checked before the first delete, so a mix of locked and unlocked matches removes nothing.
    if (paths.anyLocked()) fail("removing (the keyring is locked)");
    // Removing an unknown id finds no paths and succeeds. A failed delete throws at once, with any
    // earlier matches already gone.
    for (gchar** path = paths.unlocked.get(); path && *path; ++path) {
        GError* raw = nullptr;
        bool deleted = secret_service_delete_item_dbus_path_sync(s.get(), *path, nullptr, &raw);
        ErrorPtr error(raw);
        if (!deleted || error) fail("removing", error.get());
    }
}

// The bodies run on the catalog's queue; everything they use is a parameter, so
// it lives in the coroutine frame.
namespace {
asio::awaitable<std::vector<CameraSnapshot>> listing(std::shared_ptr<const CameraCatalog> catalog) {
    co_return catalog->camerasNow();
}
asio::awaitable<StoredCamera> reading(std::shared_ptr<const CameraCatalog> catalog, UUID id) {
    co_return catalog->storedCameraNow(id);
}
asio::awaitable<void> adding(std::shared_ptr<const CameraCatalog> catalog, CameraSnapshot snapshot,
                             StoredCamera stored) {
    // Stands in for a missing password, so the wiper has a string to refer to; declared first, so
    // it outlives the wiper.
    std::string none;
    const ScopedWipe wipePassword(stored.password ? *stored.password : none);  // however the add ends
    catalog->addNow(snapshot, stored);
    co_return;
}
asio::awaitable<void> removing(std::shared_ptr<const CameraCatalog> catalog, UUID id) {
    catalog->removeNow(id);
    co_return;
}
}  // namespace

asio::awaitable<std::vector<CameraSnapshot>> CameraCatalog::cameras() {
    co_return co_await queue_.run(listing(shared_from_this()));
}

asio::awaitable<StoredCamera> CameraCatalog::storedCamera(UUID id) {
    co_return co_await queue_.run(reading(shared_from_this(), id));
}

asio::awaitable<void> CameraCatalog::add(CameraSnapshot snapshot, StoredCamera stored) {
    // The call moves both arguments into the coroutine frame at once, but the body starts only
    // when awaited below. When it ends, adding() wipes the password it received; the one left here
    // is this method's to clear.
    auto work = adding(shared_from_this(), std::move(snapshot), std::move(stored));
    if (stored.password) wipe(*stored.password);  // the characters a short password leaves when moved
    // The queue is serial, so a second add of the same id through this catalog cannot slip between
    // addNow()'s search and its create.
    co_await queue_.run(std::move(work));
}

asio::awaitable<void> CameraCatalog::remove(UUID id) {
    co_await queue_.run(removing(shared_from_this(), id));
}

}  // namespace zt
