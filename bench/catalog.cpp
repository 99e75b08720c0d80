#include "bench/catalog.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace qor::bench {
namespace {

using Json = nlohmann::json;  // objects keep their keys in ascending order

// A small linear congruential generator: the same sequence everywhere.
class Sequence {
 public:
  std::uint32_t Next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }
  std::uint32_t Below(std::uint32_t bound) { return Next() % bound; }
  // About 30% of optional fields are null.
  bool Null() { return Below(10) < 3; }

 private:
  std::uint64_t state_ = 0x5EED5EEDULL;
};

const char* const kInventoryTypes[] = {"CHAMPION", "CHAMPION_SKIN", "BUNDLES", "WARD_SKIN",
                                       "SUMMONER_ICON"};
const char* const kLanguages[] = {"en_US", "de_DE", "fr_FR", "es_ES", "pt_BR", "ko_KR"};
const char* const kTags[] = {"fighter",  "mage",   "assassin", "tank", "support",
                             "marksman", "legacy", "limited",  "epic", "legendary"};
const double kDiscounts[] = {0.1, 0.25, 0.5, 0.75};

std::string Date(Sequence& random) {
  char text[32];
  std::snprintf(text, sizeof text, "20%02u-%02u-%02uT%02u:00:00.000Z", 10 + random.Below(17),
                1 + random.Below(12), 1 + random.Below(28), random.Below(24));
  return text;
}

Json Cost(Sequence& random, bool withType) {
  Json cost = Json::object();
  cost["currency"] = random.Below(2) == 0 ? "RP" : "IP";
  cost["cost"] = 250 + 5 * random.Below(1000);
  cost["discount"] = random.Null() ? Json() : Json(kDiscounts[random.Below(4)]);
  if (withType) cost["costType"] = random.Below(2) == 0 ? "Standard" : "Discounted";
  return cost;
}

Json Costs(Sequence& random, bool withType, std::uint32_t count) {
  Json costs = Json::array();
  for (std::uint32_t i = 0; i < count; ++i)
    costs.push_back(Cost(random, withType));
  return costs;
}

Json Item(Sequence& random, int index) {
  Json item = Json::object();
  const std::string type = kInventoryTypes[random.Below(5)];
  item["itemId"] = 1000 + index;
  item["inventoryType"] = type;
  item["iconUrl"] =
      random.Null()
          ? Json()
          : Json("/fe/store/assets/" + type + "/" + std::to_string(1000 + index) + "/icon.jpg");
  if (random.Null()) {
    item["localizations"] = Json();
  } else {
    Json localizations = Json::object();
    const std::uint32_t languages = 2 + random.Below(3);
    for (std::uint32_t l = 0; l < languages; ++l) {
      const char* language = kLanguages[(index + l) % 6];
      localizations[language] = {
          {"language", language},
          {"name", "Item " + std::to_string(index) + " \"" + language + "\""},
          {"description", "A store item of kind " + type + ", number " + std::to_string(index) +
                              ", with a line\nbreak and a tab\t in " + language + "."}};
    }
    item["localizations"] = std::move(localizations);
  }
  item["active"] = random.Null() ? Json() : Json(random.Below(4) != 0);
  if (random.Null()) {
    item["bundled"] = Json();
  } else {
    Json items = Json::array();
    const std::uint32_t count = 1 + random.Below(3);
    for (std::uint32_t b = 0; b < count; ++b) {
      items.push_back({{"inventoryType", kInventoryTypes[random.Below(5)]},
                       {"itemId", 5000 + random.Below(5000)},
                       {"quantity", 1 + random.Below(3)},
                       {"discountPrices", Costs(random, true, 1)}});
    }
    item["bundled"] = {{"flexible", random.Below(2) == 0},
                       {"items", std::move(items)},
                       {"minimumPrices", Costs(random, true, 1)}};
  }
  item["inactiveDate"] = random.Null() ? Json() : Json(Date(random));
  item["maxQuantity"] = random.Null() ? Json() : Json(1 + random.Below(10));
  item["prices"] = random.Null() ? Json() : Costs(random, false, 1 + random.Below(2));
  item["releaseDate"] = random.Null() ? Json() : Json(Date(random));
  if (random.Null()) {
    item["sale"] = Json();
  } else {
    item["sale"] = {{"startDate", Date(random)},
                    {"endDate", Date(random)},
                    {"prices", Costs(random, false, 1 + random.Below(2))}};
  }
  item["subInventoryType"] = random.Null() ? Json() : Json(random.Below(2) == 0 ? "" : "RECOLOR");
  if (random.Null()) {
    item["tags"] = Json();
  } else {
    Json tags = Json::array();
    const std::uint32_t count = random.Below(4);
    for (std::uint32_t t = 0; t < count; ++t)
      tags.push_back(kTags[random.Below(10)]);
    item["tags"] = std::move(tags);
  }
  if (random.Null()) {
    item["itemRequirements"] = Json();
  } else {
    Json requirements = Json::array();
    const std::uint32_t count = random.Below(3);
    for (std::uint32_t r = 0; r < count; ++r)
      requirements.push_back({{"inventoryType", "CHAMPION"}, {"itemId", 1 + random.Below(160)}});
    item["itemRequirements"] = std::move(requirements);
  }
  item["itemInstanceId"] =
      random.Null() ? Json() : Json("instance-" + std::to_string(random.Next()));
  return item;
}

// YAML block form. Strings are double-quoted with JSON escapes (valid YAML escapes), so
// that every string stays a string; empty containers use the flow forms.
void Yaml(const Json& value, int indent, std::string& out);

void YamlScalar(const Json& value, std::string& out) {
  out += value.is_null() ? std::string("null") : value.dump();
}

void YamlChildren(const Json& value, int indent, std::string& out) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (value.is_array()) {
    for (const Json& element : value) {
      out += pad;
      out += "-";
      if (element.is_structured() && !element.empty()) {
        out += "\n";
        YamlChildren(element, indent + 2, out);
      } else {
        out += " ";
        Yaml(element, indent + 2, out);
        out += "\n";
      }
    }
  } else {
    for (const auto& [key, member] : value.items()) {
      out += pad;
      out += key;
      out += ":";
      if (member.is_structured() && !member.empty()) {
        out += "\n";
        YamlChildren(member, indent + 2, out);
      } else {
        out += " ";
        Yaml(member, indent + 2, out);
        out += "\n";
      }
    }
  }
}

void Yaml(const Json& value, int indent, std::string& out) {
  if (value.is_array() && value.empty()) {
    out += "[]";
  } else if (value.is_object() && value.empty()) {
    out += "{}";
  } else if (value.is_structured()) {
    YamlChildren(value, indent, out);
  } else {
    YamlScalar(value, out);
  }
}

Inputs Make() {
  Sequence random;
  Json catalog = Json::array();
  for (int i = 0; i < kCatalogItems; ++i)
    catalog.push_back(Item(random, i));
  Inputs inputs;
  inputs.catalogJson = catalog.dump();
  inputs.catalogMsgPack = Json::to_msgpack(catalog);
  inputs.catalogYaml = "---\n";
  YamlChildren(catalog, 0, inputs.catalogYaml);
  inputs.walletJson = Json({{"ip", 12345}, {"vp", 678}}).dump();
  inputs.loginSessionJson =
      Json({{"state", "SUCCEEDED"},
            {"summonerId", 2418915},
            {"accountId", 200004871},
            {"idToken", "eyJraWQiOiJzMSIsImFsZyI6IlJTMjU2In0.eyJzdWIiOiJhYmMifQ.c2lnbmF0dXJl"},
            {"gasToken", {{"access_token", "token-1"}, {"expires_in", 3600}, {"scope", "openid"}}}})
          .dump();
  return inputs;
}

}  // namespace

const Inputs& BenchInputs() {
  static const Inputs inputs = Make();
  return inputs;
}

}  // namespace qor::bench
