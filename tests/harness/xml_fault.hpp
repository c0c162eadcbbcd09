#pragma once

#include <cctype>
#include <regex>
#include <string>
#include <vector>

namespace tachline::testing {

/// Why a text is not well-formed XML, or empty: every element closed in order, attribute
/// values quoted, no '<' or bare '&' in text or attribute values.
inline std::string xml_fault(const std::string& xml) {
    static const std::regex entity{"^&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);"};
    std::vector<std::string> open;
    std::size_t i = 0;
    if (xml.rfind("<?xml", 0) == 0) i = xml.find("?>") + 2;
    while (i < xml.size()) {
        if (xml[i] == '&') {
            if (!std::regex_search(xml.begin() + static_cast<long>(i), xml.end(), entity)) return "bare & at " + std::to_string(i);
            ++i;
            continue;
        }
        if (xml[i] != '<') {
            ++i;
            continue;
        }
        const bool closing = xml[i + 1] == '/';
        std::size_t j = i + (closing ? 2 : 1);
        const std::size_t name_start = j;
        while (j < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[j])) || xml[j] == '-' || xml[j] == ':')) ++j;
        const std::string name = xml.substr(name_start, j - name_start);
        if (name.empty()) return "nameless tag at " + std::to_string(i);
        if (closing) {
            if (open.empty() || open.back() != name) return "</" + name + "> does not close the open element";
            open.pop_back();
            if (xml[j] != '>') return "junk in </" + name + ">";
            i = j + 1;
            continue;
        }
        // Attributes: name="value", the value without '<' and with entities only.
        while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) {
            while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) ++j;
            const std::size_t attribute_start = j;
            while (j < xml.size() && (std::isalnum(static_cast<unsigned char>(xml[j])) || xml[j] == '-' || xml[j] == ':')) ++j;
            if (j == attribute_start) break;
            if (xml.compare(j, 2, "=\"") != 0) return "unquoted attribute in <" + name;
            const std::size_t close = xml.find('"', j + 2);
            if (close == std::string::npos) return "unterminated attribute in <" + name;
            for (std::size_t k = j + 2; k < close; ++k) {
                if (xml[k] == '<') return "< in an attribute of <" + name;
                if (xml[k] == '&' && !std::regex_search(xml.begin() + static_cast<long>(k), xml.end(), entity)) {
                    return "bare & in <" + name;
                }
            }
            j = close + 1;
        }
        if (xml.compare(j, 2, "/>") == 0) {
            i = j + 2;
        } else if (xml[j] == '>') {
            open.push_back(name);
            i = j + 1;
        } else {
            return "malformed <" + name + " at " + std::to_string(j);
        }
    }
    if (!open.empty()) return "<" + open.back() + "> never closed";
    return {};
}

}  // namespace tachline::testing
