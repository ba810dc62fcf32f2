#pragma once
// Identifiers (session, machine, installation) are 16-byte UUIDs. On the wire and in files
// they are written hyphenated in lower case; readers take every standard text form.
#include <boost/uuid/uuid.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace telvix {

using Uuid = boost::uuids::uuid;

// Hyphenated lower-case form: 8-4-4-4-12 hexadecimal digits, 36 characters.
std::string texto_uuid(const Uuid& id);

// Reads the hyphenated form (36 characters), 32 plain hexadecimal digits, the hyphenated
// form inside braces (38) or the URN form "urn:uuid:..." (45); digits of either case.
// On failure, the reason in English (it ends up inside the signalling reader's messages).
std::expected<Uuid, std::string> ler_uuid(std::string_view texto);

}  // namespace telvix
