/*
 * Binds each configuration command's name to an argument record and a body, and offers the rows as
 * a list or by name. A record's command_args is the single source for both uses of its keys:
 * arg_list turns it into the published names and kinds, and decode_args walks it to fill the
 * record. When a row is run, invoke decodes the call, passes the record to the body, and answer
 * turns the outcome into JSON text or passes the error on. The rows are built once and handed out
 * by reference.
 */
#include "config/config_command_table.h"

#include <array>

#include "config/command_args.h"
#include "config/config_files.h"
#include "config/node_ops.h"
#include "config/project_list_ops.h"
#include "config/wing_ops.h"
#include "json/json.h"

namespace quarn::config {
namespace {

// With no keys to look up, decoding cannot fail, even for a call that carried raw bytes.
struct NoArgs {
  static constexpr auto command_args() { return args(); }
};
// Shared by commands on a quarn and by config_remove_node; which kind of id it holds depends on
// the row.
struct IdArgs {
  std::string id;
  static constexpr auto command_args() { return args(arg("id", &IdArgs::id)); }
};
struct SaveWingArgs {
  std::string id, wingId;
  std::vector<FeatherState> feathers;
  static constexpr auto command_args() {
    using A = SaveWingArgs;
    // The order matters when several arguments are bad: decoding stops at the first failure, so a
    // missing "id" is reported before a malformed "feathers". One bad element refuses the whole
    // list.
    return args(arg("id", &A::id), arg("wingId", &A::wingId), arg("feathers", &A::feathers));
  }
};
struct CreateWingArgs {
  std::string id, name;
  static constexpr auto command_args() {
    return args(arg("id", &CreateWingArgs::id), arg("name", &CreateWingArgs::name));
  }
};
struct WingArgs {
  std::string id, wingId;
  static constexpr auto command_args() {
    return args(arg("id", &WingArgs::id), arg("wingId", &WingArgs::wingId));
  }
};
struct RenameWingArgs {
  std::string id, wingId, newName;
  static constexpr auto command_args() {
    using A = RenameWingArgs;
    return args(arg("id", &A::id), arg("wingId", &A::wingId), arg("newName", &A::newName));
  }
};
// Decoding checks only that "wingIds" is an array of strings. Order and duplicates reach
// reorder_wings as sent.
struct ReorderWingsArgs {
  std::string id;
  std::vector<std::string> wingIds;
  static constexpr auto command_args() {
    return args(arg("id", &ReorderWingsArgs::id), arg("wingIds", &ReorderWingsArgs::wingIds));
  }
};
struct SaveLaunchersArgs {
  std::string id;
  // The list's type must be one that both KindOf and decode_arg know, or the row does not compile.
  std::vector<LauncherValue> launchers;
  static constexpr auto command_args() {
    return args(arg("id", &SaveLaunchersArgs::id),
                arg("launchers", &SaveLaunchersArgs::launchers));
  }
};
struct AddQuarnArgs {
  std::string path, name;
  static constexpr auto command_args() {
    return args(arg("path", &AddQuarnArgs::path), arg("name", &AddQuarnArgs::name));
  }
};
struct UpdateQuarnArgs {
  std::string id, name, icon, color;
  // A missing key and an explicit null both leave this empty, while an empty string arrives as a
  // value. The other four members are required, and null is refused for them as a wrong type.
  std::optional<std::string> dir;
  static constexpr auto command_args() {
    using A = UpdateQuarnArgs;
    return args(arg("id", &A::id), arg("name", &A::name), arg("icon", &A::icon),
                arg("color", &A::color), arg("dir", &A::dir));
  }
};
struct ReorderQuarnesArgs {
  std::vector<std::string> ids;
  static constexpr auto command_args() { return args(arg("ids", &ReorderQuarnesArgs::ids)); }
};
struct CollapsedArgs {
  // The initial value never reaches a body, because the key is required and its absence refuses
  // the call.
  bool collapsed = false;
  static constexpr auto command_args() { return args(arg("collapsed", &CollapsedArgs::collapsed)); }
};
struct AddNodeArgs {
  std::string name, endpointId, relayUrl;
  // Three states reach config_add_node: true, false, and not given.
  std::optional<bool> insecureRelay;
  static constexpr auto command_args() {
    using A = AddNodeArgs;
    return args(arg("name", &A::name), arg("endpointId", &A::endpointId),
                arg("relayUrl", &A::relayUrl), arg("insecureRelay", &A::insecureRelay));
  }
};
struct UpdateNodeArgs {
  std::string id, name, endpointId, relayUrl;
  std::optional<bool> insecureRelay;
  static constexpr auto command_args() {
    using A = UpdateNodeArgs;
    return args(arg("id", &A::id), arg("name", &A::name), arg("endpointId", &A::endpointId),
                arg("relayUrl", &A::relayUrl), arg("insecureRelay", &A::insecureRelay));
  }
};
struct PairNodeArgs {
  std::string name, token;
  static constexpr auto command_args() {
    return args(arg("name", &PairNodeArgs::name), arg("token", &PairNodeArgs::token));
  }
};

// Answers in compact JSON; an empty result is null.
Result<std::string> answer(Status status) {
  // Returns early with the error text, so "null" is answered on success alone.
  QUARN_TRY(status);
  return std::string("null");
}
// Chosen for bodies that return a value; the Status overload above serves those that return none.
template <class T>
Result<std::string> answer(Result<T> result) {
  QUARN_TRY_ASSIGN(auto value, std::move(result));
  return json::write(value);
}

// Decodes the argument record, then runs the body on it.
template <class Args, auto Body>
Result<std::string> invoke(std::string_view name, ConfigManager& manager,
                           const json::SortedValue* call) {
  // A decoding error returns here, before the body has run, so a refused call changes nothing
  // through the manager.
  QUARN_TRY_ASSIGN(auto decoded, decode_args<Args>(name, call));
  return answer(Body(manager, std::move(decoded)));
}

// Left undefined on purpose of the lookup below: a member type without a specialization stops the
// build instead of getting a wrong kind. A new argument type needs an entry here and a decode_arg
// overload.
template <class M>
struct KindOf;
template <> struct KindOf<std::string> { static constexpr ArgKind value = ArgKind::text; };
template <> struct KindOf<std::optional<std::string>> { static constexpr ArgKind value = ArgKind::opt_text; };
template <> struct KindOf<bool> { static constexpr ArgKind value = ArgKind::boolean; };
template <> struct KindOf<std::optional<bool>> { static constexpr ArgKind value = ArgKind::opt_bool; };
template <> struct KindOf<std::vector<std::string>> { static constexpr ArgKind value = ArgKind::texts; };
template <> struct KindOf<std::vector<FeatherState>> { static constexpr ArgKind value = ArgKind::feathers; };
template <> struct KindOf<std::vector<json::SortedValue>> { static constexpr ArgKind value = ArgKind::values; };

template <class Args>
constexpr auto arg_list() {
  return std::apply(
      [](const auto&... spec) {
        // The member's type is taken inside decltype, so no record is built. AddNodeArgs yields
        // four entries: "name", "endpointId" and "relayUrl" as text, then "insecureRelay" as
        // opt_bool.
        return std::array<ArgInfo, sizeof...(spec)>{
            ArgInfo{spec.key, KindOf<std::remove_cvref_t<decltype(Args{}.*(spec.member))>>::value}...};
      },
      Args::command_args());
}
// Needs static storage: ConfigCommand::args is a span that refers to this array and would dangle
// over a local one.
template <class Args>
inline constexpr auto kArgList = arg_list<Args>();

enum class Waits { no, on_peer };

// `Body` is a lambda without captures given as a template argument, so each row gets its own
// invoke instance, whose address fits the plain function pointer.
template <class Args, auto Body>
constexpr ConfigCommand row(std::string_view name, Waits waits = Waits::no) {
  ConfigCommand command;
  command.name = name;
  command.waits_on_peer = waits == Waits::on_peer;
  command.args = kArgList<Args>;
  command.invoke = &invoke<Args, Body>;
  return command;
}

// Names must stay unique, since the lookup returns the first match. The bodies take their record
// by value, which lets them move strings and lists out of it. In the config_rename_wing row, for
// example, "id", "wingId" and "newName" are decoded in that order, and the new name is then moved
// into rename_wing.
const std::array kCommands = {
    row<IdArgs, [](ConfigManager& m, IdArgs a) { return load_quarn(m, a.id); }>("config_load_quarn"),
    row<SaveWingArgs, [](ConfigManager& m, SaveWingArgs a) { return save_wing_command(m, a.id, a.wingId, std::move(a.feathers)); }>("config_save_wing"),
    row<CreateWingArgs, [](ConfigManager& m, CreateWingArgs a) { return create_wing_command(m, a.id, std::move(a.name)); }>("config_create_wing"),
    row<RenameWingArgs, [](ConfigManager& m, RenameWingArgs a) { return rename_wing(m, a.id, a.wingId, std::move(a.newName)); }>("config_rename_wing"),
    row<WingArgs, [](ConfigManager& m, WingArgs a) { return delete_wing(m, a.id, a.wingId); }>("config_delete_wing"),
    row<ReorderWingsArgs, [](ConfigManager& m, ReorderWingsArgs a) { return reorder_wings(m, a.id, a.wingIds); }>("config_reorder_wings"),
    row<SaveLaunchersArgs, [](ConfigManager& m, SaveLaunchersArgs a) { return save_launchers(m, a.id, std::move(a.launchers)); }>("config_save_launchers"),
    row<WingArgs, [](ConfigManager& m, WingArgs a) { return set_active_wing(m, a.id, a.wingId); }>("config_set_active_wing"),
    row<NoArgs, [](ConfigManager& m, NoArgs a) { return config_init(m); }>("config_init"),
    row<NoArgs, [](ConfigManager& m, NoArgs a) { return config_list_quarnes(m); }>("config_list_quarnes"),
    row<AddQuarnArgs, [](ConfigManager& m, AddQuarnArgs a) { return config_add_quarn(m, a.path, std::move(a.name)); }>("config_add_quarn"),
    row<UpdateQuarnArgs, [](ConfigManager& m, UpdateQuarnArgs a) { return config_update_quarn(m, a.id, std::move(a.name), std::move(a.icon), std::move(a.color), std::move(a.dir)); }>("config_update_quarn"),
    row<IdArgs, [](ConfigManager& m, IdArgs a) { return config_remove_quarn(m, a.id); }>("config_remove_quarn"),
    row<ReorderQuarnesArgs, [](ConfigManager& m, ReorderQuarnesArgs a) { return config_reorder_quarnes(m, a.ids); }>("config_reorder_quarnes"),
    row<IdArgs, [](ConfigManager& m, IdArgs a) { return config_set_active_quarn(m, a.id); }>("config_set_active_quarn"),
    row<CollapsedArgs, [](ConfigManager& m, CollapsedArgs a) { return config_set_sidebar_collapsed(m, a.collapsed); }>("config_set_sidebar_collapsed"),
    row<CollapsedArgs, [](ConfigManager& m, CollapsedArgs a) { return config_set_rail_collapsed(m, a.collapsed); }>("config_set_rail_collapsed"),
    row<NoArgs, [](ConfigManager& m, NoArgs a) { return config_list_nodes(m); }>("config_list_nodes"),
    row<AddNodeArgs, [](ConfigManager& m, AddNodeArgs a) { return config_add_node(m, std::move(a.name), a.endpointId, a.relayUrl, a.insecureRelay); }>("config_add_node"),
    row<UpdateNodeArgs, [](ConfigManager& m, UpdateNodeArgs a) { return config_update_node(m, a.id, std::move(a.name), a.endpointId, a.relayUrl, a.insecureRelay); }>("config_update_node"),
    row<IdArgs, [](ConfigManager& m, IdArgs a) { return config_remove_node(m, a.id); }>("config_remove_node"),
    row<PairNodeArgs, [](ConfigManager& m, PairNodeArgs a) { return config_pair_node(m, a.name, a.token); }>("config_pair_node", Waits::on_peer),
};

}  // namespace

// The span, like the pointer returned below, refers to the static table and is not the caller's to
// free.
std::span<const ConfigCommand> config_commands() { return kCommands; }

const ConfigCommand* find_config_command(std::string_view name) {
  for (const ConfigCommand& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

}  // namespace quarn::config
