// The Keychain through the Security framework: one generic-password item per service and
// account in the user's default keychain.
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <type_traits>

#include "base/handle.h"
#include "platform/secret_store.h"
#include "platform/store_error.h"

namespace veld {
namespace {

// T is a Core Foundation reference type such as CFStringRef; removing the pointer gives the handle
// its object type, and the handle calls CFRelease on what it holds.
template <class T>
using CFHandle = Handle<std::remove_pointer_t<T>, CFRelease>;

CFHandle<CFStringRef> cf_string(std::string_view text) {
  // Exactly text.size() bytes are read as UTF-8, so the view needs no terminator and may hold
  // embedded zero bytes.
  return CFHandle<CFStringRef>(
      CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::string utf8(CFStringRef text) {
  const CFIndex length = CFStringGetLength(text);
  // Room for the worst-case UTF-8 encoding of every UTF-16 unit, plus one byte for the terminating
  // zero that CFStringGetCString writes.
  const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(text, out.data(), size, kCFStringEncodingUTF8)) return "";
  // The buffer was sized for the worst case, so it is cut back to where the terminator landed;
  // "abc" leaves three characters.
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

Error failure(OSStatus status) {
  // The system's message text for the status, or an empty string when it has none, goes into the
  // error along with the status.
  CFHandle<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  return fail(keychain_error_text(status, message ? utf8(message.get()) : ""));
}

// The attributes that find the item: class, service and account, nothing else.
CFHandle<CFMutableDictionaryRef> query(std::string_view service, std::string_view account) {
  // The key and value callbacks make the dictionary retain what it holds, so s and a may release
  // their references when this function returns.
  CFHandle<CFMutableDictionaryRef> q(CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  CFHandle<CFStringRef> s = cf_string(service), a = cf_string(account);
  CFDictionarySetValue(q.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(q.get(), kSecAttrService, s.get());
  CFDictionarySetValue(q.get(), kSecAttrAccount, a.get());
  return q;
}

class KeychainStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service,
                                          std::string_view account) override {
    CFHandle<CFMutableDictionaryRef> q = query(service, account);
    CFDictionarySetValue(q.get(), kSecReturnData, kCFBooleanTrue);
    CFDictionarySetValue(q.get(), kSecMatchLimit, kSecMatchLimitOne);
    CFTypeRef found = nullptr;
    const OSStatus status = SecItemCopyMatching(q.get(), &found);
    // A missing item is an empty result, not an error.
    if (status == errSecItemNotFound) return std::optional<std::string>();
    if (status != errSecSuccess) return failure(status);
    // The copied result belongs to the caller; the handle releases it.
    CFHandle<CFDataRef> data(static_cast<CFDataRef>(found));
    const auto* bytes = reinterpret_cast<const char*>(CFDataGetBytePtr(data.get()));
    return std::optional<std::string>(
        std::string(bytes, static_cast<std::size_t>(CFDataGetLength(data.get()))));
  }

  Status write(std::string_view service, std::string_view account,
               std::string_view secret) override {
    CFHandle<CFMutableDictionaryRef> q = query(service, account);
    CFHandle<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                          reinterpret_cast<const UInt8*>(secret.data()),
                                          static_cast<CFIndex>(secret.size())));
    CFDictionarySetValue(q.get(), kSecValueData, data.get());
    // An item already present for this service and account makes SecItemAdd fail with
    // errSecDuplicateItem, and that status is returned as a failure.
    const OSStatus status = SecItemAdd(q.get(), nullptr);
    if (status != errSecSuccess) return failure(status);
    return {};
  }

  Status remove(std::string_view service, std::string_view account) override {
    // The temporary dictionary lives until the end of this statement, so it stays valid for the
    // call; errSecItemNotFound is returned as a failure here, unlike in read.
    const OSStatus status = SecItemDelete(query(service, account).get());
    if (status != errSecSuccess) return failure(status);
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store() {
  return std::make_unique<KeychainStore>();
}

}  // namespace veld
