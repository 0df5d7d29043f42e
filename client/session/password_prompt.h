// The password prompt "パスワード": asks until the server's pre-check accepts a typed
// password or the user gives up. UI thread; each try runs behind the wait popup.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace pekto {

inline constexpr char16_t kEmptyPasswordText[] = u"パスワードを入力してください。";

// checkServerAuth's signature without the port (worker thread).
using AuthCheck = std::function<int(const std::string& ip, const std::u16string& password, std::string& err)>;

// Modal to owner (when given) until it closes; true with password set when the server
// accepted one, false when the user cancelled or the application is quitting.
bool promptPasswordAndAuth(QWidget* owner, const std::string& ip, std::u16string& password, const AuthCheck& check);

}  // namespace pekto
