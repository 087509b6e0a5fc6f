// Linux data protection: a 32-byte key of this user's, kept in the Secret Service (GNOME Keyring,
// KWallet, KeePassXC), seals each item with XChaCha20-Poly1305; the entropy text is the associated
// data, so an item opens only under its own name. Sealed bytes: a 24-byte nonce, then the
// ciphertext and its tag. Without an unlocked Secret Service nothing is sealed or opened: no key
// ever lies beside the items and nothing falls back to plaintext.
#ifndef _WIN32

#include <fcntl.h>
#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "platform/protect.h"

namespace orv::platform {
namespace {

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.nerith.orvessa.desktop.ItemKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

GHashTable* key_attributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>("orvessa-desktop"));
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("item-key"));
  return attributes;
}

// The key, once read, stays in guarded memory for the life of the process.
class KeyCache {
 public:
  ~KeyCache() {
    if (key_ != nullptr) sodium_free(key_);
  }
  const unsigned char* get() const { return key_; }
  bool set(const unsigned char* bytes) {
    if (key_ == nullptr) key_ = static_cast<unsigned char*>(sodium_malloc(kKeyBytes));
    if (key_ == nullptr) return false;
    std::memcpy(key_, bytes, kKeyBytes);
    return true;
  }

 private:
  unsigned char* key_ = nullptr;
};

std::mutex g_key_mutex;
KeyCache g_key;

// The longest one call to the Secret Service may take. A key store that stopped answering would
// otherwise hold the command, and the lock it runs under, for D-Bus's 25 seconds a call.
constexpr auto kCallLimit = std::chrono::seconds(5);

// A cancellable that cancels itself once the call it is given to outlasts kCallLimit.
class CallDeadline {
 public:
  CallDeadline()
      : cancellable_(g_cancellable_new()), watchdog_([this](std::stop_token stop) {
          std::mutex mutex;
          std::unique_lock<std::mutex> lock(mutex);
          std::condition_variable_any woken;
          woken.wait_for(lock, stop, kCallLimit, [&] { return stop.stop_requested(); });
          if (!stop.stop_requested()) g_cancellable_cancel(cancellable_);
        }) {}
  ~CallDeadline() {
    watchdog_.request_stop();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::jthread watchdog_;
};

// Keeps two processes of this user from creating two keys at once.
class UserLock {
 public:
  UserLock() {
    const std::filesystem::path dir = g_get_user_runtime_dir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    fd_ = ::open((dir / "orvessa-item-key.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~UserLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

enum class Found { Key, None, Locked, Unusable, NoService };

// Searches without ever asking to unlock: SearchItems does not prompt. An item that exists but is
// locked, or whose secret cannot be read, must be told apart from no item at all, or a new key
// would join one that is only out of reach and every saved item would become unreadable. When
// several keys exist (made by an older copy), the oldest one is the key, always the same one.
Found find_key(SecretService* service, unsigned char out[kKeyBytes]) {
  GError* error = nullptr;
  GHashTable* attributes = key_attributes();
  GList* items =
      secret_service_search_sync(service, key_schema(), attributes, SECRET_SEARCH_ALL, CallDeadline().get(), &error);
  g_hash_table_unref(attributes);
  if (error != nullptr) {
    g_error_free(error);
    return Found::NoService;
  }
  if (items == nullptr) return Found::None;
  SecretItem* oldest = nullptr;
  for (GList* l = items; l != nullptr; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    if (oldest == nullptr || secret_item_get_created(item) < secret_item_get_created(oldest)) oldest = item;
  }
  Found found = Found::Locked;
  if (!secret_item_get_locked(oldest) && secret_item_load_secret_sync(oldest, CallDeadline().get(), nullptr)) {
    if (SecretValue* value = secret_item_get_secret(oldest)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // A secret of another size is no key of ours and never will be: not a locked store.
      found = Found::Unusable;
      if (bytes != nullptr && length == kKeyBytes) {
        std::memcpy(out, bytes, kKeyBytes);
        found = Found::Key;
      }
      secret_value_unref(value);
    }
  }
  g_list_free_full(items, g_object_unref);
  return found;
}

// A fresh key in the default collection, only when that collection is unlocked (storing into a
// locked one would ask the user to unlock it).
bool create_key(SecretService* service, unsigned char out[kKeyBytes]) {
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, CallDeadline().get(), nullptr);
  if (collection == nullptr) return false;
  bool ok = false;
  if (!secret_collection_get_locked(collection)) {
    randombytes_buf(out, kKeyBytes);
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(out), kKeyBytes, "application/octet-stream");
    GHashTable* attributes = key_attributes();
    SecretItem* item =
        secret_item_create_sync(collection, key_schema(), attributes, "Orvessa Desktop secure storage key", value,
                                SECRET_ITEM_CREATE_NONE, CallDeadline().get(), nullptr);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (item != nullptr) {
      ok = true;
      g_object_unref(item);
    }
  }
  g_object_unref(collection);
  return ok;
}

// The key: from memory, else from the Secret Service; created there only when asked and absent.
std::optional<ProtectFailure> with_key(bool create, unsigned char out[kKeyBytes]) {
  std::lock_guard<std::mutex> lock(g_key_mutex);
  if (g_key.get() != nullptr) {
    std::memcpy(out, g_key.get(), kKeyBytes);
    return std::nullopt;
  }
  if (sodium_init() < 0) return ProtectFailure::Unavailable;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, CallDeadline().get(), nullptr);
  if (service == nullptr) return ProtectFailure::Unavailable;
  std::optional<ProtectFailure> failure = ProtectFailure::Unavailable;
  Found found = find_key(service, out);
  if (found == Found::None && create) {
    UserLock user_lock;
    if (user_lock.held()) {
      // Another process may have made one while we waited.
      found = find_key(service, out);
      if (found == Found::None && create_key(service, out)) found = find_key(service, out);
    }
  }
  if (found == Found::Key && g_key.set(out)) failure = std::nullopt;
  // The store answered and holds no usable key: what was sealed with another key never opens here.
  if (found == Found::None || found == Found::Unusable) failure = ProtectFailure::Failed;
  g_object_unref(service);
  return failure;
}

}  // namespace

std::expected<std::string, ProtectFailure> protect_data(std::string_view plaintext, std::string_view entropy) {
  unsigned char key[kKeyBytes];
  if (auto failure = with_key(true, key)) return std::unexpected(*failure);
  std::string out(kNonceBytes + plaintext.size() + kTagBytes, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long sealed_length = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonceBytes, &sealed_length, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
      reinterpret_cast<const unsigned char*>(entropy.data()), entropy.size(), nullptr, nonce, key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) return std::unexpected(ProtectFailure::Failed);
  out.resize(kNonceBytes + sealed_length);
  return out;
}

std::expected<std::string, ProtectFailure> unprotect_data(std::string_view sealed, std::string_view entropy) {
  if (sealed.size() < kNonceBytes + kTagBytes) return std::unexpected(ProtectFailure::Failed);
  unsigned char key[kKeyBytes];
  if (auto failure = with_key(false, key)) return std::unexpected(*failure);
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  std::string out(sealed.size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long length = 0;
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(out.data()), &length, nullptr, nonce + kNonceBytes, sealed.size() - kNonceBytes,
      reinterpret_cast<const unsigned char*>(entropy.data()), entropy.size(), nonce, key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) {
    sodium_memzero(out.data(), out.size());
    return std::unexpected(ProtectFailure::Failed);
  }
  out.resize(length);
  return out;
}

}  // namespace orv::platform

#endif
