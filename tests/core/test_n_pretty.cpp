/* Pretty-printers: each formatter's exact output for compact inputs, the
 * inputs they refuse, and the strict one against cJSON's own layout. */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "vaskoro/n_pretty.h"

namespace {

// The signature shared by the four printers: the result is a string the caller must free, or NULL
// when the input is refused.
typedef N_STR *(*Formatter)(const char *);

/* The formatter's text, or "<NULL>" when it gave none. */
std::string run(Formatter f, const char *text) {
    // The copy is made by length and before the free, so the caller owns nothing but the returned
    // std::string.
    N_STR *out = f(text);
    if (!out) return "<NULL>";
    std::string s(out->data, out->written);
    free_nstr(&out);
    return s;
}

// One row of the table; an `out` of "<NULL>" means the formatter must refuse the input.
struct Case {
    const char *name;
    Formatter f;
    const char *in;
    const char *out;
};

TEST(NPretty, GoldenOutputs) {
    // Line ends differ by formatter. Lenient JSON and XML close each accepted text with a newline,
    // while JavaScript ends in one only after a final ';' or brace, so "x = a / b / c" comes back
    // without it. Semicolons inside the parentheses of a for head do not break the line. A '/' is
    // division after an operand but opens a regular expression after "return" or '(', where
    // braces, quotes and slashes in a class must be left alone. The strict rows here are all
    // refusals, even "1", which is valid JSON by itself.
    const Case cases[] = {
        {"lenient object", n_pretty_json_lenient, "{\"a\":1,\"b\":[1,2],\"c\":{}}",
         "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {}\n}\n"},
        {"lenient unbalanced closer", n_pretty_json_lenient, "]", "]\n"},
        {"lenient closer after depth 0", n_pretty_json_lenient, "[1]]x", "[\n  1\n]\n]x\n"},
        {"lenient blanks between brackets", n_pretty_json_lenient, "{ \t\n}", "{}\n"},
        {"lenient strings keep blanks and escapes", n_pretty_json_lenient, "[ \"a , b\" , \"q\\\"{\" ]",
         "[\n  \"a , b\",\n  \"q\\\"{\"\n]\n"},
        {"lenient unterminated string", n_pretty_json_lenient, "{\"a", "{\n  \"a\n"},
        {"lenient bare words", n_pretty_json_lenient, "{key: value, n:-1.5e3}",
         "{\n  key: value,\n  n: -1.5e3\n}\n"},
        {"lenient blank only", n_pretty_json_lenient, " \n\t ", "<NULL>"},
        {"lenient empty", n_pretty_json_lenient, "", "<NULL>"},

        {"xml nested", n_pretty_xml, "<root><br><p>text</p><script>if(a<b){x();}</script></root>",
         "<root>\n  <br>\n  <p>\n    text\n  </p>\n  <script>\n    if(a<b){x();}\n  </script>\n</root>\n"},
        {"xml unopened closer", n_pretty_xml, "</a><b/>", "</a>\n<b/>\n"},
        {"xml comment cdata declaration", n_pretty_xml,
         "<?xml version=\"1.0\"?><r><!--  a > b  --><![cdata[ x<y ]]><!DOCTYPE x></r>",
         "<?xml version=\"1.0\"?>\n<r>\n  <!--  a > b  -->\n  <![cdata[ x<y ]]>\n  <!DOCTYPE x>\n</r>\n"},
        {"xml quoted '>' and trimmed text", n_pretty_xml, "<a t='x>y'>  hi  there \n</a>",
         "<a t='x>y'>\n  hi  there\n</a>\n"},
        {"xml void and upper case", n_pretty_xml, "<DIV><IMG src=x><Br/>t</DIV>",
         "<DIV>\n  <IMG src=x>\n  <Br/>\n  t\n</DIV>\n"},
        {"xml style body to its closer in any case", n_pretty_xml, "<style> p > a {} </STYLE><i></i>",
         "<style>\n  p > a {}\n</STYLE>\n<i>\n</i>\n"},
        {"xml script without closer", n_pretty_xml, "<script>a<b", "<script>\n  a<b\n"},
        {"xml unterminated tag", n_pretty_xml, "<a><b c=\"", "<a>\n  <b c=\"\n"},
        {"xml leading text refused", n_pretty_xml, "x<a/>", "<NULL>"},
        {"xml empty", n_pretty_xml, "", "<NULL>"},

        {"js blocks", n_pretty_js, "if(a){b();}else{c();}", "if(a){\n  b();\n}\nelse{\n  c();\n}\n"},
        {"js division", n_pretty_js, "x = a / b / c", "x = a / b / c"},
        {"js regex after return", n_pretty_js, "return /ab+c/gi.test(s);", "return /ab+c/gi.test(s);\n"},
        {"js for head on one line", n_pretty_js, "for(i=0;i<n;i++){}", "for(i=0;i<n;i++){\n}\n"},
        {"js regex after '(' with a class", n_pretty_js, "f(/[/]x/)", "f(/[/]x/)"},
        {"js blank runs become one", n_pretty_js, "a  \n\n  b", "a b"},
        {"js line comment", n_pretty_js, "a // c\nb", "a // c\nb"},
        {"js block comment", n_pretty_js, "a/* c */b", "a/* c */ b"},
        {"js strings hold braces", n_pretty_js, "s='{;}';t=\"}\"", "s='{;}';\nt=\"}\""},
        {"js template with expression", n_pretty_js, "x=`a${ {b:1}.b }`;", "x=`a${ {b:1}.b }`;\n"},
        {"js '};' and '},' stay together", n_pretty_js, "f=function(){} ;g={a:1},h", "f=function(){\n};\ng={\n  a:1\n},\nh"},
        {"js unterminated string stops at newline", n_pretty_js, "'ab\nc", "'ab c"},
        {"js unbalanced closer", n_pretty_js, "}}x", "}\n}\nx"},
        {"js blank only", n_pretty_js, "  \n", "<NULL>"},
        {"js empty", n_pretty_js, "", "<NULL>"},

        {"json digit first", n_pretty_json, "1", "<NULL>"},
        {"json invalid", n_pretty_json, "{\"a\":}", "<NULL>"},
        {"json empty", n_pretty_json, "", "<NULL>"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row's name
    // tells which one failed.
    for (const Case &c : cases) EXPECT_EQ(run(c.f, c.in), c.out) << c.name;
}

TEST(NPretty, StrictJsonIsCjsonsLayout) {
    // The leading blank is deliberate: the strict printer must accept it before the opening brace.
    const char *text = " {\"a\":[1,2.5,{\"b\":null}],\"c\":\"d\"}";
    cJSON *tree = cJSON_Parse(text);
    ASSERT_NE(tree, nullptr);
    // The expected text is made by the linked cJSON at run time, so the test follows that
    // library's layout instead of a fixed copy. The printed text is a separate allocation from the
    // tree and each needs its own release.
    char *expected = cJSON_Print(tree);
    EXPECT_EQ(run(n_pretty_json, text), expected);
    cJSON_free(expected);
    cJSON_Delete(tree);
    EXPECT_EQ(run(n_pretty_json, "[]"), "[]");
}

TEST(NPretty, NullTextIsRefused) {
    // Called directly instead of through run(), as a NULL result leaves nothing to free.
    for (Formatter f : {n_pretty_json, n_pretty_json_lenient, n_pretty_xml, n_pretty_js})
        EXPECT_EQ(f(nullptr), nullptr);
}

/* Depth makes long lines of indentation; every formatter keeps all the
 * non-blank bytes of a deeply nested text. */
TEST(NPretty, DeepNestingKeepsEveryToken) {
    // The input holds 601 bytes, none of them blank, so whatever blanks the output has were added
    // by the formatter.
    std::string deep(300, '[');
    deep += "1";
    deep += std::string(300, ']');
    std::string out = run(n_pretty_json_lenient, deep.c_str());
    std::string kept;
    // Dropping the added spaces and newlines must give back the input exactly; a lost, doubled or
    // reordered bracket would show here.
    for (char c : out)
        if (c != ' ' && c != '\n') kept += c;
    EXPECT_EQ(kept, deep);
    // Two spaces per level at depth 300 put 600 before the "1". A deeper indent would also contain
    // this text, so the check sets a lower bound.
    EXPECT_NE(out.find(std::string(600, ' ') + "1\n"), std::string::npos);
}

}  // namespace
