/*
 * Looks up a bound method by name and runs it, answering an unknown name or malformed arguments
 * with an error.
 */
#include "app/method_table.h"

void MethodTable::add(std::string name, Method method) { methods_[std::move(name)] = std::move(method); }

Result<Json> MethodTable::call(std::string_view name, const Json& args) const {
  auto it = methods_.find(name);
  if (it == methods_.end()) return fail(formatMessage("未知方法：%s", std::string(name)));
  // Null stands for no arguments, so the method still receives an array.
  if (args.is_null()) return it->second(Json::array());
  if (!args.is_array()) return fail("参数必须是数组");
  return it->second(args);
}

std::vector<std::string> MethodTable::names() const {
  std::vector<std::string> out;
  out.reserve(methods_.size());
  for (const auto& [name, method] : methods_) out.push_back(name);
  return out;
}
