// The camera catalog against a real gnome-keyring-daemon in a private D-Bus
// session (tests/support/keyring/with-keyring starts one per test case).
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <ctime>
#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "support/CoroutineLoop.hpp"

namespace zt {
namespace {

// Runs the camera catalog against a live keyring and checks its results from two sides. The
// fixture drives the catalog's coroutines to completion on a loop, while Seeder talks to the same
// Secret Service directly through libsecret, to plant items the catalog would not write itself and
// to read back exactly what it wrote. Failures are expected as DiagnosticProblemError with
// keychain, apart from one JSON type error. Both sides share the default collection, so the tests
// count on starting with an empty, unlocked keyring.
constexpr const char* service = "app.zentaro.camera";

// Items written the way another tool would: any schema name, any attributes.
struct Seeder {
    // Value-initialised, so the attribute slots after the three filled ones keep a null name,
    // which is how libsecret finds the end of the list.
    SecretSchema schema{};
    explicit Seeder(const char* name) {
        // The schema keeps this pointer without copying the text, so the name must outlive the
        // Seeder; the callers pass literals or the constant above.
        schema.name = name;
        // With no flags set, libsecret matches the schema name as well as the attributes, so two
        // Seeders with different names do not find each other's items.
        schema.flags = SECRET_SCHEMA_NONE;
        const char* names[] = {"server", "protocol", "account"};
        for (int i = 0; i < 3; ++i) {
            schema.attributes[i].name = names[i];
            schema.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        }
    }
    // Builds the attribute table that store() and find() share. The table owns duplicated keys and
    // values and frees them with g_free; the caller owns the table and must unref it.
    static GHashTable* table(const std::string& server, const std::string& protocol,
                             const std::string& account) {
        auto* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
        g_hash_table_insert(t, g_strdup("server"), g_strdup(server.c_str()));
        g_hash_table_insert(t, g_strdup("protocol"), g_strdup(protocol.c_str()));
        g_hash_table_insert(t, g_strdup("account"), g_strdup(account.c_str()));
        return t;
    }
    // Writes one item straight into the default collection, bypassing the catalog. It returns void
    // because the ASSERT macros need that; a fatal failure leaves this function but does not by
    // itself stop the calling test.
    void store(const std::string& account, const std::string& label, const std::string& secret,
               const std::string& server = service, const std::string& protocol = "rtsp") {
        GError* error = nullptr;
        auto* t = table(server, protocol, account);
        // The size is passed explicitly, so the bytes go in as they are and need not be valid
        // UTF-8, which the damaged-item test relies on.
        auto* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        auto* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        ASSERT_TRUE(s) << (error ? error->message : "");
        auto* collection = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_TRUE(collection);
        // Without the replace flag, an existing item with the same attributes stays and a second
        // one is created beside it.
        auto* item = secret_item_create_sync(collection, &schema, t, label.c_str(), value,
                                             SECRET_ITEM_CREATE_NONE, nullptr, &error);
        ASSERT_TRUE(item) << (error ? error->message : "");
        g_object_unref(item);
        g_object_unref(collection);
        g_object_unref(s);
        secret_value_unref(value);
        g_hash_table_unref(t);
    }
    // Every item this schema matches with these attributes: (label, secret, attributes).
    struct Found {
        std::string label;
        std::string secret;
        std::string contentType;
        std::map<std::string, std::string> attributes;
        std::uint64_t created;
    };
    std::vector<Found> find(const std::string& account, const std::string& server = service,
                            const std::string& protocol = "rtsp") {
        GError* error = nullptr;
        auto* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        auto* t = table(server, protocol, account);
        // SEARCH_ALL asks for every match, not just one, so a size of 1 in a test really rules out
        // duplicates. No unlock flag is given, so the search does not try to open a locked
        // collection.
        auto* items = secret_service_search_sync(
            s, &schema, t, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &error);
        std::vector<Found> out;
        for (GList* l = items; l; l = l->next) {
            auto* item = static_cast<SecretItem*>(l->data);
            Found f;
            auto* label = secret_item_get_label(item);
            f.label = label;
            g_free(label);
            // An item whose secret was not loaded gives null here; it is still reported, with an
            // empty secret and content type.
            if (auto* value = secret_item_get_secret(item)) {
                gsize n = 0;
                auto* data = secret_value_get(value, &n);
                // The data belongs to the value, so it is copied out by length before the unref
                // below.
                f.secret.assign(data, n);
                f.contentType = secret_value_get_content_type(value);
                secret_value_unref(value);
            }
            auto* attributes = secret_item_get_attributes(item);
            GHashTableIter it;
            gpointer k, v;
            g_hash_table_iter_init(&it, attributes);
            while (g_hash_table_iter_next(&it, &k, &v)) {
                // This includes the xdg:schema entry that libsecret adds to the three attributes,
                // so an exact comparison has to list four.
                f.attributes[static_cast<char*>(k)] = static_cast<char*>(v);
            }
            g_hash_table_unref(attributes);
            f.created = secret_item_get_created(item);
            out.push_back(std::move(f));
        }
        g_list_free_full(items, g_object_unref);
        g_hash_table_unref(t);
        g_object_unref(s);
        return out;
    }
};

// Polls every 5 ms until the wall clock shows a new whole second. Items report their creation time
// in seconds, so an item added afterwards sorts later than one added before.
void waitForNextSecond() {
    auto start = std::time(nullptr);
    while (std::time(nullptr) == start) {
        struct timespec ts {
            0, 5'000'000
        };
        nanosleep(&ts, nullptr);
    }
}

class CameraCatalogTest : public ::testing::Test {
  protected:
    test::CoroutineLoop loop;
    ThreadPool pool{2};  // joined before the loop its handlers resume on goes away
    std::shared_ptr<CameraCatalog> catalog = CameraCatalog::create(service, pool.executor());
    Seeder ours{service};

    template <class T>
    T run(asio::awaitable<T> a) {
        return loop.run(std::move(a));
    }
    void run(asio::awaitable<void> a) { loop.run(std::move(a)); }

    // Passes only if f throws DiagnosticProblemError carrying keychain. Both a missing and a wrong
    // problem are non-fatal, so later checks still run; an exception of another type escapes to
    // the test framework.
    template <class F>
    void expectKeychain(F&& f, const char* what) {
        try {
            f();
            ADD_FAILURE() << what << ": no failure";
        } catch (const DiagnosticProblemError& e) {
            EXPECT_EQ(e.problem(), DiagnosticProblem::keychain) << what;
        }
    }
    // Adds a camera under a fresh random id and returns the snapshot for later comparison. The
    // damaged-item test checks the default main address literally, so change the two together.
    CameraSnapshot add(std::string name, StoredCamera stored = {"rtsp://10.0.0.2/main", {}, {}, {}}) {
        CameraSnapshot snapshot{UUID::random(), std::move(name)};
        run(catalog->add(snapshot, stored));
        return snapshot;
    }
    // Locks the default collection behind the catalog's back, as a screen lock would.
    static void lockDefaultCollection() {
        GError* error = nullptr;
        auto* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        auto* collection = secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT,
                                                            SECRET_COLLECTION_NONE, nullptr, &error);
        ASSERT_TRUE(collection);
        GList* objects = g_list_append(nullptr, collection);
        // The call returns how many objects it locked, so at least 1 is needed; the check waits
        // until the references are released. g_list_free drops only the list nodes, hence the
        // separate unref of the collection.
        const int locked = secret_service_lock_sync(s, objects, nullptr, nullptr, &error);
        g_list_free(objects);
        g_object_unref(collection);
        g_object_unref(s);
        ASSERT_GE(locked, 1);
    }
};

// Reading and removing an unknown id differ on purpose: a read fails with keychain, a removal
// succeeds quietly.
TEST_F(CameraCatalogTest, EmptyKeyringListsNothing) {
    EXPECT_TRUE(run(catalog->cameras()).empty());
    expectKeychain([&] { run(catalog->storedCamera(UUID::random())); }, "read of a missing camera");
    run(catalog->remove(UUID::random()));  // nothing there: no failure
}

TEST_F(CameraCatalogTest, AddReadListRemove) {
    StoredCamera full{"rtsps://cam.local/main", "rtsps://cam.local/sub", "admin", "pä$$ wörd"};
    StoredCamera bare{"rtsp://10.0.0.3/live", {}, {}, {}};
    auto a = add("Front door", full);
    auto b = add("Garage", bare);
    EXPECT_EQ(run(catalog->storedCamera(a.id)), full);
    EXPECT_EQ(run(catalog->storedCamera(b.id)), bare);
    auto listed = run(catalog->cameras());
    ASSERT_EQ(listed.size(), 2u);
    // The two adds may fall in the same second, and then their random ids decide the order, so
    // either one is accepted.
    EXPECT_TRUE(listed == (std::vector<CameraSnapshot>{a, b}) ||
                listed == (std::vector<CameraSnapshot>{b, a}));
    run(catalog->remove(a.id));
    EXPECT_EQ(run(catalog->cameras()), std::vector<CameraSnapshot>{b});
    expectKeychain([&] { run(catalog->storedCamera(a.id)); }, "read after remove");
    run(catalog->remove(a.id));  // already gone
}

// Pins down the stored format, which existing keyring items depend on. The absent sub address
// leaves no key, the empty password stays as an empty string, and the keys come out in
// alphabetical order.
TEST_F(CameraCatalogTest, ItemFormIsExact) {
    StoredCamera stored{"rtsp://10.0.0.4/main", {}, "viewer", ""};
    auto camera = add("Hof ✓", stored);
    auto found = ours.find(camera.id.toString());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "Hof ✓");
    EXPECT_EQ(found[0].secret, R"({"main":"rtsp://10.0.0.4/main","password":"","username":"viewer"})");
    EXPECT_EQ(found[0].contentType, "text/plain");
    EXPECT_EQ(found[0].attributes,
              (std::map<std::string, std::string>{{"account", camera.id.toString()},
                                                  {"protocol", "rtsp"},
                                                  {"server", service},
                                                  {"xdg:schema", "app.zentaro.camera"}}));
    // Upper-case canonical text.
    EXPECT_EQ(found[0].attributes["account"].size(), 36u);
    // Digits and hyphens pass this test too; only a lower-case hex letter fails it.
    for (char c : found[0].attributes["account"]) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c)));
    EXPECT_EQ(catalog->query(camera.id).at("account"), camera.id.toString());
    EXPECT_EQ(catalog->baseQuery(), (CameraCatalog::Attributes{{"protocol", "rtsp"}, {"server", service}}));
}

// A second add with the same id must fail and leave the first label and secret as they were; the
// single found item also shows that no duplicate was made.
TEST_F(CameraCatalogTest, AddNeverReplaces) {
    StoredCamera first{"rtsp://10.0.0.5/a", {}, {}, {}};
    auto camera = add("First", first);
    expectKeychain(
        [&] {
            run(catalog->add({camera.id, "Second"}, {"rtsp://10.0.0.6/b", {}, {}, {}}));
        },
        "second add");
    auto found = ours.find(camera.id.toString());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, "First");
    EXPECT_EQ(run(catalog->storedCamera(camera.id)), first);
}

TEST_F(CameraCatalogTest, OrderIsCreationTimeThenIdText) {
    auto oldest = add("oldest");
    // Puts the first camera in an earlier second than the other six, so it must come first
    // whatever its random id is.
    waitForNextSecond();
    std::vector<CameraSnapshot> added;
    for (int i = 0; i < 6; ++i) added.push_back(add("camera " + std::to_string(i)));
    auto listed = run(catalog->cameras());
    ASSERT_EQ(listed.size(), 7u);
    EXPECT_EQ(listed.front(), oldest);
    // The service's own creation times decide, then the id text.
    std::vector<std::pair<std::uint64_t, std::string>> keys;
    int ties = 0;
    for (const auto& c : listed) {
        auto found = ours.find(c.id.toString());
        ASSERT_EQ(found.size(), 1u);
        if (!keys.empty() && keys.back().first == found[0].created) ++ties;
        // Pairs compare by time first and by id text only on equal times, so one is_sorted call
        // checks both parts of the order.
        keys.emplace_back(found[0].created, c.id.toString());
    }
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // Guards the test itself: without a tie the id rule would go unchecked. Six adds spread over
    // two seconds, for example, give four neighbouring pairs with equal times.
    EXPECT_GT(ties, 0);  // six adds within a second or two share a creation second
}

// Listing depends on the account and label, so items with unusable secrets still appear and fail
// only when read. An account that is no UUID, or an empty label, drops the item from the list.
TEST_F(CameraCatalogTest, DamagedItemsAreSkippedOrFailOnlyTheirRead) {
    auto good = add("Good");
    auto noJSON = UUID::random();
    auto noMain = UUID::random();
    auto withNulls = UUID::random();
    auto huge = UUID::random();
    auto lowerCase = UUID::random();
    ours.store("not-a-uuid", "Bad account", R"({"main":"rtsp://x/"})");
    ours.store(UUID::random().toString(), "", R"({"main":"rtsp://x/"})");  // no label
    ours.store(noJSON.toString(), "Not JSON", "\xff\xfe not json");
    ours.store(noMain.toString(), "No main", R"({"sub":"rtsp://x/sub"})");
    ours.store(withNulls.toString(), "Nulls",
               R"({"main":"rtsp://x/","sub":null,"username":null,"future":[1,2]})");
    // Two MiB of one letter: the listing must cope with the size, and the read must fail because
    // this is no camera record.
    ours.store(huge.toString(), "Huge", std::string(2 * 1024 * 1024, 'x'));
    std::string lower = lowerCase.toString();
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ours.store(lower, "Lower-case account", R"({"main":"rtsp://x/"})");

    auto listed = run(catalog->cameras());
    std::set<std::string> names;
    // A set, because these items can share a creation second and their order then depends on
    // random ids.
    for (const auto& c : listed) names.insert(c.name);
    EXPECT_EQ(names,
              (std::set<std::string>{"Good", "Not JSON", "No main", "Nulls", "Huge", "Lower-case account"}));
    EXPECT_EQ(run(catalog->storedCamera(good.id)).main, "rtsp://10.0.0.2/main");
    expectKeychain([&] { run(catalog->storedCamera(noJSON)); }, "data not JSON");
    expectKeychain([&] { run(catalog->storedCamera(noMain)); }, "JSON without main");
    expectKeychain([&] { run(catalog->storedCamera(huge)); }, "huge blob");
    EXPECT_EQ(run(catalog->storedCamera(withNulls)), (StoredCamera{"rtsp://x/", {}, {}, {}}));
    // Listed by its parsed id, but read by the canonical upper-case account: not found.
    expectKeychain([&] { run(catalog->storedCamera(lowerCase)); }, "lower-case account");
}

// Each foreign item has the same account and differs from the catalog's own in just one thing:
// server, protocol or schema name. The catalog must neither list, read, replace nor remove them.
TEST_F(CameraCatalogTest, ItemsOfOtherServicesProtocolsOrSchemasAreNeverTouched) {
    auto id = UUID::random();
    Seeder otherTool{"org.example.other"};
    ours.store(id.toString(), "Other service", R"({"main":"rtsp://o/"})", "app.zentaro.other");
    ours.store(id.toString(), "Other protocol", R"({"main":"rtsp://o/"})", service, "http");
    otherTool.store(id.toString(), "Other schema", R"({"main":"rtsp://o/"})");
    EXPECT_TRUE(run(catalog->cameras()).empty());
    expectKeychain([&] { run(catalog->storedCamera(id)); }, "read");
    // The same account under another service, protocol or schema is another item:
    // adding ours replaces none of them.
    run(catalog->add({id, "Ours"}, {"rtsp://10.0.0.9/", {}, {}, {}}));
    EXPECT_EQ(run(catalog->cameras()), (std::vector<CameraSnapshot>{{id, "Ours"}}));
    EXPECT_EQ(run(catalog->storedCamera(id)).main, "rtsp://10.0.0.9/");
    run(catalog->remove(id));
    EXPECT_TRUE(ours.find(id.toString()).empty());
    EXPECT_EQ(ours.find(id.toString(), "app.zentaro.other").size(), 1u);
    EXPECT_EQ(ours.find(id.toString(), service, "http").size(), 1u);
    EXPECT_EQ(otherTool.find(id.toString()).size(), 1u);
}

TEST_F(CameraCatalogTest, TextThatIsNotUTF8IsRefusedAndNothingIsWritten) {
    auto id = UUID::random();
    expectKeychain(
        [&] {
            run(catalog->add({id, "bad \xff name"}, {"rtsp://10.0.0.1/", {}, {}, {}}));
        },
        "label");
    // A bad address goes into the JSON text, whose serialisation throws its own type_error,
    // whereas a bad label above is reported as keychain.
    EXPECT_THROW(run(catalog->add({id, "fine"}, {"rtsp://10.0.0.1/\xff", {}, {}, {}})),
                 nlohmann::json::type_error);
    EXPECT_TRUE(ours.find(id.toString()).empty());
}

TEST_F(CameraCatalogTest, LockedKeyringFailsEveryOperation) {
    auto camera = add("Before the lock");
    // A fatal failure inside the helper only returns from the helper; this wrapper stops the test
    // too, so it never goes on with an unlocked keyring.
    ASSERT_NO_FATAL_FAILURE(lockDefaultCollection());

    expectKeychain([&] { run(catalog->cameras()); }, "list");
    expectKeychain([&] { run(catalog->storedCamera(camera.id)); }, "read");
    expectKeychain(
        [&] {
            run(catalog->add({UUID::random(), "New"}, {"rtsp://10.0.0.1/", {}, {}, {}}));
        },
        "add");
    expectKeychain([&] { run(catalog->remove(camera.id)); }, "remove");
}

// A locked collection must not look like one without cameras; compare the empty unlocked keyring,
// which lists nothing and does not fail.
TEST_F(CameraCatalogTest, LockedEmptyKeyringIsNotAnEmptyList) {
    ASSERT_NO_FATAL_FAILURE(lockDefaultCollection());
    expectKeychain([&] { run(catalog->cameras()); }, "list");
}

TEST_F(CameraCatalogTest, CallsFromManyTasksAreSerialised) {
    std::vector<std::future<void>> adds;
    for (int i = 0; i < 8; ++i) {
        // All eight adds are spawned before the first wait, so they can overlap. Each get()
        // rethrows that add's failure, and the final count shows that none was lost.
        adds.push_back(asio::co_spawn(loop.executor(),
                                      catalog->add({UUID::random(), "cam " + std::to_string(i)},
                                                   {"rtsp://10.0.0." + std::to_string(i) + "/", {}, {}, {}}),
                                      asio::use_future));
    }
    for (auto& f : adds) f.get();
    EXPECT_EQ(run(catalog->cameras()).size(), 8u);
}

}  // namespace
}  // namespace zt
