#pragma once

#include <string>
#include <vector>

#include "protocol/XmlDocument.h"

namespace kelto::testing_members {

// One member of a struct element as the tests compare it: name, typed element and its text.
struct Member {
  std::string Name, Type, Text;
  friend bool operator==(const Member&, const Member&) = default;
};

inline std::vector<Member> MembersOf(const XmlElement& Struct) {
  std::vector<Member> result;
  for (const XmlElement* member : Struct.Members()) {
    const XmlElement& typed = *member->RequiredChild("value").Children().at(0);
    result.push_back(
        {std::string(member->RequiredChild("name").Text()), std::string(typed.Name()), std::string(typed.Text())});
  }
  return result;
}

// The typed element of the member named Name.
inline const XmlElement& ValueOf(const XmlElement& Struct, const std::string& Name) {
  for (const XmlElement* member : Struct.Members())
    if (member->RequiredChild("name").Text() == Name) return *member->RequiredChild("value").Children().at(0);
  throw std::runtime_error("no member " + Name);
}

inline std::ostream& operator<<(std::ostream& out, const Member& m) {
  return out << m.Name << "=<" << m.Type << ">" << m.Text;
}

}  // namespace kelto::testing_members
