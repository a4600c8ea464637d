// The page's interface to the App: every bound method by name, called with a JSON array of
// arguments and answering a JSON value or an error whose text the page shows.
//
// Methods are bound while the App is built; after that the table is only read, so call() may
// run on many threads at once.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"

class MethodTable {
 public:
  using Method = std::function<Result<Json>(const Json& args)>;

  // Binds a raw method.
  void add(std::string name, Method method);

  // Binds a function of typed parameters. Each parameter is decoded from the argument at its
  // position with nlohmann's from_json; a missing or null argument gives a default-constructed
  // value, one of the wrong type fails with "参数 %d 格式错误：…". The return value (T,
  // Result<T>, Status or void) is encoded with to_json; Status and void answer null.
  template <typename F>
  void bind(std::string name, F fn) {
    bindSignature(std::move(name), std::function{std::move(fn)});
  }

  // Calls a method. Fails with "未知方法：<name>" for an unknown name and "参数必须是数组" when
  // `args` is neither an array nor null.
  Result<Json> call(std::string_view name, const Json& args) const;

  bool has(std::string_view name) const { return methods_.find(name) != methods_.end(); }
  std::vector<std::string> names() const;

 private:
  template <typename T>
  struct IsResult : std::false_type {};
  template <typename T>
  struct IsResult<std::expected<T, Error>> : std::true_type {};

  template <typename T>
  static Result<T> decodeArg(const Json& args, size_t index) {
    if (index >= args.size() || args[index].is_null()) return T{};
    try {
      return args[index].get<T>();
    } catch (const Json::exception& e) {
      return fail(formatMessage("参数 %d 格式错误：%s", int(index + 1), e.what()));
    }
  }

  template <typename R>
  static Result<Json> encode(R&& value) {
    using V = std::remove_cvref_t<R>;
    if constexpr (IsResult<V>::value) {
      if (!value) return fail(value.error());
      if constexpr (std::is_void_v<typename V::value_type>) {
        return Json(nullptr);
      } else {
        return Json(*value);
      }
    } else {
      return Json(std::forward<R>(value));
    }
  }

  template <typename R, typename... Args>
  void bindSignature(std::string name, std::function<R(Args...)> fn) {
    add(std::move(name), [fn = std::move(fn)](const Json& args) -> Result<Json> {
      return invoke(fn, args, std::index_sequence_for<Args...>{});
    });
  }

  template <typename R, typename... Args, size_t... I>
  static Result<Json> invoke(const std::function<R(Args...)>& fn, const Json& args, std::index_sequence<I...>) {
    std::tuple<Result<std::remove_cvref_t<Args>>...> decoded{decodeArg<std::remove_cvref_t<Args>>(args, I)...};
    Error* firstError = nullptr;
    ((firstError == nullptr && !std::get<I>(decoded) ? firstError = &std::get<I>(decoded).error() : nullptr), ...);
    if (firstError != nullptr) return fail(*firstError);
    if constexpr (std::is_void_v<R>) {
      fn(std::move(*std::get<I>(decoded))...);
      return Json(nullptr);
    } else {
      return encode(fn(std::move(*std::get<I>(decoded))...));
    }
  }

  std::map<std::string, Method, std::less<>> methods_;
};
