/*
 * Holds axNodesOf, which walks the text, to parsedNodesOf, which parses it whole and decodes each
 * node with json::Fields. Each case gives a text and the node count the reference must reach. The
 * test checks that count, then compares both results through shown, which writes each text field
 * with its length and each frame number in hex-float form, so an embedded null, a rounding or a -0
 * shows up. The cases vary member names in case and spelling, and cover duplicates, nulls, wrong
 * types, malformed JSON and nesting depth.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/tools/tree.h"
#include "service/tools/tree_nodes_check.h"

namespace pallix {
namespace {

TEST(AxNodesOf, DecodesAsParsingAndFieldsWould) {
  // The nodes list and a node sit inside the top object, and under them 1001 arrays make the text
  // fail to parse, while the 997 of the last case still parse; the two cases bracket the nesting
  // limit of json::parse.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  struct testCase {
    const char* name;
    std::string text;
    // The count pins the reference itself, so a change in json::parse or json::Fields is caught
    // even where both decoders would still agree with each other.
    size_t nodes;
  } cases[] = {
      {"a bridge text",
       R"({"windows":1,"nodes":[{"path":"0","role":"AXWindow","title":"Doc","subrole":"AXStandardWindow","enabled":true,"focused":false,"actions":["AXRaise"],"frame":[0,30,1200,800]},{"path":"0.0","role":"AXButton","value":"v","description":"d","placeholder":"p","identifier":"i","help":"h","frame":[10.5,40.25,120,22]}]})",
       2},
      {"member names in capitals",
       R"({"NODES":[{"PATH":"0","Role":"AXButton","TiTlE":"x","HELP":"h","Frame":[1,2,3,4]}]})", 1},
      {"names folded beyond ASCII",
       "{\"nodes\":[{\"path\":\"0\",\"de\\u017fcription\":\"long "
       "s\",\"DE\u017FCRIPTION\":\"later\",\"\u0074itle\":\"t\",\"\uff34itle\":\"fullwidth\"}]}",
       1},
      {"names alike",
       R"({"nodes":[{"path":"0","pate":"1","PATHS":"2","titel":"3","rol":"4","tItLe":"5","helpless":"6","xalue":"7"}]})",
       1},
      {"escaped names",
       R"({"no\u0064es":[{"p\u0061th":"0","\u0052OLE":"AXCell","title\u0000":"not a title"}]})", 1},
      {"the later duplicate wins",
       R"({"nodes":[{"path":"0","title":"a","title":"b","Title":"c","role":"r","ROLE":"R"}]})", 1},
      {"a later null empties",
       R"({"nodes":[{"path":"0","title":"a","TITLE":null,"frame":[1,2],"frame":null,"help":null}]})",
       1},
      {"a later good member mends",
       R"({"nodes":[{"path":"0","title":7,"title":"ok","frame":"x","Frame":[1]},{"path":"1","title":"ok","TITLE":7}]})",
       1},
      {"wrong types leave the node out",
       R"({"nodes":[{"path":1},{"role":true},{"title":{}},{"description":[]},{"value":false},{"placeholder":0.5},{"identifier":["x"]},{"help":{"a":1}},{"path":"ok"}]})",
       1},
      {"frames",
       R"({"nodes":[{"path":"a","frame":[1,null,2]},{"path":"b","frame":[1,"2"]},{"path":"c","frame":[1,[2]]},{"path":"d","frame":[1,{}]},{"path":"e","frame":[true]},{"path":"f","frame":{}},{"path":"g","frame":[]},{"path":"h","frame":[1e400]},{"path":"i","frame":[-1e400]},{"path":"j","frame":5}]})",
       2},
      {"numbers in frames",
       R"({"nodes":[{"frame":[-0,0,-0.0,1.5e3,9007199254740993,18446744073709551615,-9223372036854775808,123456789012345678901234567890,1e-400,-1e-400,0.1,2E+2]}]})",
       1},
      {"escapes and invalid UTF-8 in texts",
       "{\"nodes\":[{\"path\":\"0\",\"title\":\"a\\\"b\\\\c\\/"
       "\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\\ud800x\\udc00\",\"value\":\"\xff\xc0\xaf\xe2\x82 "
       "caf\xc3\xa9\",\"help\":\"\\u0000\"}]}",
       1},
      {"unknown members nested",
       R"({"nodes":[{"children":{"nodes":[{"path":"x"}],"title":5},"path":"0","actions":["AXPress",{"title":3},[[null]]],"frame":[1,2,3,4],"deep":[[[{"frame":"x"}]]]}],"other":{"nodes":[{"path":"y"}]}})",
       1},
      {"nodes that are not objects",
       R"({"nodes":[1,"x",true,false,[{"path":"0"}],null,{"path":"1"},-2.5]})", 2},
      {"an empty node list", R"({"windows":0,"nodes":[]})", 0},
      {"nodes an object", R"({"nodes":{"0":{"path":"0"}}})", 0},
      {"nodes null", R"({"nodes":null})", 0},
      {"nodes a number", R"({"nodes":3})", 0},
      {"no nodes member", R"({"windows":1,"children":[{"path":"0"}]})", 0},
      {"a later nodes that is no list", R"({"nodes":[{"path":"0"}],"Nodes":"gone"})", 0},
      {"a later nodes list", R"({"nodes":[{"path":"0"}],"NODES":[{"path":"1"},{"path":"2"}]})", 2},
      {"an earlier nodes that is no list", R"({"nodes":7,"nodes":[{"path":"1"}]})", 1},
      {"a list at the top", R"([{"nodes":[{"path":"0"}]}])", 0},
      {"null", "null", 0},
      {"a text", R"("nodes")", 0},
      {"white space around",
       " \n\t{\"nodes\" : [ { \"path\" : \"0\" , \"frame\" : [ 1 , 2 ] } ] }\r\n ", 1},
      {"not JSON", "not json", 0},
      {"empty", "", 0},
      {"cut short", R"({"nodes":[{"path":"0"},{"path":"1")", 0},
      {"something after the value", R"({"nodes":[{"path":"0"}]} {})", 0},
      {"a bad escape late", R"({"nodes":[{"path":"0"}],"x":"\q"})", 0},
      {"a control character in a text", "{\"nodes\":[{\"path\":\"0\",\"title\":\"a\tb\"}]}", 0},
      {"a malformed number", R"({"nodes":[{"path":"0","frame":[01]}]})", 0},
      {"a trailing comma", R"({"nodes":[{"path":"0"},]})", 0},
      {"nested too deep", R"({"nodes":[{"path":"0","children":)" + deep + "}]}", 0},
      {"nested just deep enough",
       R"({"nodes":[{"path":"0","children":)" + std::string(997, '[') + std::string(997, ']') +
           "}]}",
       1},
  };
  for (const auto& c : cases) {
    // In "wrong types leave the node out", eight of the nine nodes have a text field that is not a
    // string, so only {"path":"ok"} is kept and the count is 1.
    const auto reference = parsedNodesOf(c.text);
    // In "a later nodes list", the capitalised NODES member replaces the first one, so two nodes
    // come out rather than one.
    EXPECT_EQ(reference.size(), c.nodes) << c.name;
    // Comparing the rendered lists checks order and every field at once, and the case name tells
    // which text differed.
    EXPECT_EQ(shown(axNodesOf(c.text)), shown(reference)) << c.name;
  }
}

}  // namespace
}  // namespace pallix
