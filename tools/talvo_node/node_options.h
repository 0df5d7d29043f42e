// Command line of talvo-node. Each option is one row of a table, so a new service
// adds its fields to NodeOptions and its rows to nodeOptionTable().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/talvo_node/presence_node.h"

namespace pekto::node {

struct NodeOptions {
    std::uint16_t streamPort = 0;  // 0: 48040
    bool passwordRequired = false;
    std::optional<std::string> passwordFile;  // else $TALVO_PASSWORD
    std::string logLevel = "WARN";
    // Test placement; the defaults are the product's.
    std::string bindAddress;
    std::optional<std::uint16_t> preCheckPort;
    std::optional<std::uint16_t> clipboardPort;
    std::string display;  // empty: $DISPLAY
    std::string certificateFolder;
    PresenceNodeOptions presence;
    bool help = false;
};

struct OptionRow {
    std::string_view name;  // without the leading "--"
    std::string_view valueName;  // empty: a flag without value
    std::string_view help;
    // Applies the value (empty for flags); an error text, empty on success.
    std::function<std::string(NodeOptions&, const std::string& value)> apply;
};

std::vector<OptionRow> nodeOptionTable();

// Accepts "--name value" and "--name=value". An error text, empty on success.
std::string parseNodeOptions(const std::vector<std::string>& args, const std::vector<OptionRow>& table,
                             NodeOptions& out);
std::string usageText(const std::vector<OptionRow>& table);

// A decimal port 0..65535.
std::optional<std::uint16_t> parsePort(const std::string& text);

}  // namespace pekto::node
