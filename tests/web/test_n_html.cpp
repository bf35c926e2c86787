/* The HTML scanner: links, forms, sitemap URLs, JavaScript URL literals and
 * inline scripts as tables of page → items, the plain-text rendering byte
 * for byte, and escaping that always leaves well-formed UTF-8. Every input
 * goes in as a heap buffer of exactly its length, without a NUL, so a read
 * past the end shows under the address sanitizer. */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "vaskoro/n_html.h"

using namespace std::string_literals;

namespace {

typedef std::vector<std::string> Items;

/* The input as a buffer without a terminator. */
std::vector<char> exact(const std::string &s) { return std::vector<char>(s.begin(), s.end()); }

/* The N_STR items of a list, then the list freed. */
Items drain(LIST *list) {
    Items out;
    EXPECT_NE(list, nullptr);
    if (!list) return out;
    for (LIST_NODE *n = list->start; n; n = n->next) {
        const N_STR *s = static_cast<const N_STR *>(n->ptr);
        out.emplace_back(s->data, s->written);
    }
    n_html_links_free(&list);
    EXPECT_EQ(list, nullptr);
    return out;
}

Items links(const std::string &html) {
    std::vector<char> b = exact(html);
    return drain(n_html_extract_links(b.data(), b.size()));
}

std::string text(const std::string &html) {
    std::vector<char> b = exact(html);
    N_STR *t = n_html_to_text(b.data(), b.size());
    EXPECT_NE(t, nullptr);
    if (!t) return "<null>";
    std::string out(t->data, t->written);
    EXPECT_LE(t->written, html.size() + 16);
    free_nstr(&t);
    return out;
}

std::string escape(const std::string &s) {
    std::vector<char> b = exact(s);
    N_STR *out = NULL;
    EXPECT_TRUE(n_html_escape(&out, b.data(), b.size()));
    if (!out) return "<null>";
    std::string r(out->data, out->written);
    EXPECT_TRUE(n_str_utf8_valid(out->data, out->written)) << s;
    free_nstr(&out);
    return r;
}

/* The forms of a page; every form and field kept as plain values. */
struct Field {
    std::string name, type, value;
    int required;
    Items options;
};
struct Form {
    std::string method, action, enctype;
    std::vector<Field> fields;
};

std::vector<Form> forms(const std::string &html) {
    std::vector<char> b = exact(html);
    LIST *list = n_html_extract_forms(b.data(), b.size());
    std::vector<Form> out;
    EXPECT_NE(list, nullptr);
    if (!list) return out;
    for (LIST_NODE *n = list->start; n; n = n->next) {
        const N_HTML_FORM *f = static_cast<const N_HTML_FORM *>(n->ptr);
        Form form{f->method, f->action, f->enctype, {}};
        for (LIST_NODE *m = f->fields->start; m; m = m->next) {
            const N_FORM_FIELD *fd = static_cast<const N_FORM_FIELD *>(m->ptr);
            Field field{fd->name, fd->type, fd->value, fd->required, {}};
            for (int i = 0; i < fd->n_options; i++) field.options.push_back(fd->options[i]);
            form.fields.push_back(field);
        }
        out.push_back(form);
    }
    n_html_forms_free(&list);
    return out;
}

}  // namespace

TEST(HtmlLinks, TagsAttributesAndSkippedText) {
    const struct {
        const char *html;
        Items want;
    } cases[] = {
        {"<A HREF='x.html'>", {"x.html"}},
        {"<a href=''>", {}},
        {"</a href='y'>", {}},
        {"<script>var s = '<a href=z>';</script>", {}},
        {"<style>a:after{content:'<a href=z>'}</style>", {}},
        {"<script>x</SCRIPT><a href=y>", {"y"}},
        {"<StYlE type=x>p{}</sTyLe ><a href=s>", {"s"}},
        {"<script>never closed <a href=z>", {}},
        {"<area href=1><link href=2><form action=3><img src=4><script src=5></script><iframe src=6><a href=7>",
         {"1", "2", "3", "4", "5", "6", "7"}},
        {"<img href=no><a src=no><div href=no><form href=no action=''>", {}},
        {"<a href=\"u", {"u"}},
        {"<a href=u", {"u"}},
        {"<!-- <a href=c> -->", {}},
        {"<![CDATA[<a href=d>]]>", {}},
        {"<?x <a href=e> ?>", {}},
        {"<!-- never closed <a href=c>", {}},
        {"<!DOCTYPE html><a href=f>", {"f"}},
        {"<a\nhref = \"g h\" >", {"g h"}},
        {"<a href=/p/q?r=1>", {"/p/q?r=1"}},
        {"<a title='>' href=x>", {"x"}},
        {"<a href=x href=y>", {"x"}},
        {"<a = href=v>", {}},
        {"< a href=x><>", {}},
        {"<><a href=w>", {"w"}},
        {"<script/><a href=w>", {"w"}},
        {"<a href=&amp;>", {"&amp;"}},
        {"<", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(links(c.html), c.want) << c.html;
    EXPECT_EQ(drain(n_html_extract_links(NULL, 0)), Items{});
}

TEST(HtmlForms, FieldsTypesOptionsAndOpenForms) {
    std::vector<Form> f = forms("<form><select name=s><option value=1><option>two<option value=3></select></form>");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].method, "GET");
    EXPECT_EQ(f[0].action, "");
    EXPECT_EQ(f[0].enctype, "application/x-www-form-urlencoded");
    ASSERT_EQ(f[0].fields.size(), 1u);
    EXPECT_EQ(f[0].fields[0].name, "s");
    EXPECT_EQ(f[0].fields[0].type, "select");
    EXPECT_EQ(f[0].fields[0].options, (Items{"1", "3"}));

    f = forms("<FORM Method=post action='/go?x=1' ENCTYPE=Multipart/Form-Data>"
              "<input name=q><input type=\"\" name=e><input TYPE=PASSWORD name=p value=v required>"
              "<textarea name=t></textarea><button name=b><button type=submit>"
              "<input name=r required=\"\"><input name=n disabled></form>");
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].method, "POST");
    EXPECT_EQ(f[0].action, "/go?x=1");
    EXPECT_EQ(f[0].enctype, "multipart/form-data");
    const struct {
        const char *name, *type, *value;
        int required;
    } want[] = {
        {"q", "text", "", 0},         {"e", "text", "", 0},   {"p", "password", "v", 1}, {"t", "textarea", "", 0},
        {"b", "button", "", 0},       {"", "submit", "", 0},  {"r", "text", "", 1},      {"n", "text", "", 0},
    };
    ASSERT_EQ(f[0].fields.size(), sizeof want / sizeof want[0]);
    for (size_t i = 0; i < f[0].fields.size(); i++) {
        EXPECT_EQ(f[0].fields[i].name, want[i].name) << i;
        EXPECT_EQ(f[0].fields[i].type, want[i].type) << i;
        EXPECT_EQ(f[0].fields[i].value, want[i].value) << i;
        EXPECT_EQ(f[0].fields[i].required, want[i].required) << i;
    }

    // Fields outside a form are ignored; a second form closes the first; a
    // form left open at the end is returned.
    f = forms("<input name=out><form action=a><input name=x><form action=b><input name=y>");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].action, "a");
    ASSERT_EQ(f[0].fields.size(), 1u);
    EXPECT_EQ(f[0].fields[0].name, "x");
    EXPECT_EQ(f[1].action, "b");
    ASSERT_EQ(f[1].fields.size(), 1u);
    EXPECT_EQ(f[1].fields[0].name, "y");
    EXPECT_TRUE(forms("<input name=z></form><p>").empty());

    // Record texts are C strings: a NUL in the page ends them, and a type
    // that is empty so is defaulted like a missing one.
    f = forms("<form><input type=\"\0x\" name=\"a\0b\">"s);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].fields.size(), 1u);
    EXPECT_EQ(f[0].fields[0].type, "text");
    EXPECT_EQ(f[0].fields[0].name, "a");

    // A closing select, or any other opening tag, ends the current select.
    f = forms("<form><select name=a><option value=1></select><option value=2>"
              "<select name=b><option value=3><b><option value=4></b><option value=5>");
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].fields.size(), 2u);
    EXPECT_EQ(f[0].fields[0].options, Items{"1"});
    EXPECT_EQ(f[0].fields[1].options, Items{"3"});
}

TEST(HtmlForms, SelectKeepsAtMost1024Options) {
    std::string html = "<form><select name=big>";
    for (int i = 0; i < 1025; i++) html += "<option value=" + std::to_string(i) + ">";
    std::vector<Form> f = forms(html);
    ASSERT_EQ(f.size(), 1u);
    ASSERT_EQ(f[0].fields.size(), 1u);
    ASSERT_EQ(f[0].fields[0].options.size(), 1024u);
    EXPECT_EQ(f[0].fields[0].options.front(), "0");
    EXPECT_EQ(f[0].fields[0].options.back(), "1023");
}

/* A tag keeps its first N_HTML_MAX_ATTRS attributes: the last one kept still
 * counts, the first one past the cap is read over (the tag still ends at its
 * own ">", and the next tag is read normally). */
TEST(HtmlLinks, ATagKeepsItsFirstAttributesOnly) {
    auto fillers = [](int n) {
        std::string s;
        for (int i = 0; i < n; i++) s += " x" + std::to_string(i) + "='v>'";
        return s;
    };
    const int cap = N_HTML_MAX_ATTRS;
    EXPECT_EQ(links("<a" + fillers(cap - 1) + " href=kept>"), Items{"kept"});
    EXPECT_EQ(links("<a" + fillers(cap) + " href=dropped><img src=next>"), Items{"next"});
}

/* 12 MB of "<a " is one tag whose every "<a" reads as an attribute: the scan
 * must hold memory in step with the page (it held some 0.58 GB when each
 * attribute was kept). Measured in a child so the peak is this scan's own. */
TEST(HtmlLinks, APageOfOpenTagsHoldsLittleMemory) {
    const size_t page = 12u << 20;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char> html(page);
        for (size_t i = 0; i < page; i++) html[i] = "<a "[i % 3];
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        LIST *l = n_html_extract_links(html.data(), html.size());
        getrusage(RUSAGE_SELF, &after);
        n_html_links_free(&l);
        long grown_mb = (after.ru_maxrss - before.ru_maxrss) / 1024;
        _exit(grown_mb > 64 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the scan grew the peak memory by more than 64 MB";
}

TEST(HtmlText, RenderingTable) {
    const struct {
        const char *html;
        std::string want;
    } cases[] = {
        {"<p>Hello&nbsp;<b>world</b></p><p>x &amp; y</p>", "Hello world\n\nx & y"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
        {"&#0;", ""},
        {"&#x110000;", ""},
        {"&#xD800;", ""},
        {"&#57343;", ""},
        {"&bogus;", "&bogus;"},
        {"&AMP; &amp &;", "&AMP; &amp &;"},
        {"&#65;&#x42;&#X43;&#x00000044;", "ABCD"},
        {"&#123456789;", "&#123456789;"},
        {"&hellip;&deg;&frac12;&shy;", "... deg 1/2"},
        {"a<td>b", "a b"},
        {"a<br>b", "a\nb"},
        {"<ul><li>1<li>2</ul>after", "1\n2\n\nafter"},
        {"<table><tr><th>h</th><td>c</td></tr></table>", "h c"},
        {"x<script>y<p>z</script>w", "x\n\nw"},
        {"<style>p{}</style>", ""},
        {"<script>never closed", ""},
        {"<!-- c -->a<!x>b<?pi?>c", "abc"},
        {"   a \n\t b   ", "a b"},
        {"a > b < c <3", "a > b < c <3"},
        {"a<p>", "a"},
        {"a<x-y>b<VeryLongTagNameThatIsLongerThanThirtyOneBytes>c", "abc"},
        {"a<br", "a"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const auto &c : cases) EXPECT_EQ(text(c.html), c.want) << c.html;
    N_STR *empty = n_html_to_text(NULL, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->written, 0u);
    free_nstr(&empty);
}

TEST(HtmlEscape, EntitiesAndAlwaysUtf8) {
    EXPECT_EQ(escape("<a href='x'>"), "&lt;a href=&#039;x&#039;&gt;");
    EXPECT_EQ(escape("\"&\""), "&quot;&amp;&quot;");
    EXPECT_EQ(escape("\xFF"), "\xEF\xBF\xBD");
    // Well-formed 2-, 3- and 4-byte sequences pass unchanged.
    for (const char *ok : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"})
        EXPECT_EQ(escape(ok), ok);
    // Overlong, surrogate, past U+10FFFF, cut at the end: replaced.
    const struct {
        std::string in, want;
    } bad[] = {
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\x80z", "\xEF\xBF\xBDz"},
    };
    for (const auto &c : bad) EXPECT_EQ(escape(c.in), c.want);
    EXPECT_EQ(escape("a\0b"s), "a\0b"s);

    // Appends to what is there; the argument checks fail without touching it.
    N_STR *out = char_to_nstr("x");
    ASSERT_TRUE(n_html_escape(&out, "&", 1));
    EXPECT_STREQ(out->data, "x&amp;");
    EXPECT_FALSE(n_html_escape(&out, NULL, 1));
    EXPECT_STREQ(out->data, "x&amp;");
    EXPECT_FALSE(n_html_escape(NULL, "a", 1));
    free_nstr(&out);
    ASSERT_TRUE(n_html_escape(&out, NULL, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->written, 0u);
    free_nstr(&out);
}

TEST(HtmlScans, JavaScriptUrls) {
    const std::string js =
        "fetch(\"https://a.b/c?d=1\"); get('/api/x'); load(`./a/${id}/more`); say(\"hello world\");"
        "again(\"https://a.b/c?d=1\"); tag('/a<b'); sp('/a b'); one('/'); up(\"../p\");"
        "ftp('ftp://x/y'); big(\"HTTPS://X/Y\"); esc('it\\'s /x'); u(\"/\xC3\xA9\"); \"/tail";
    std::vector<char> b = exact(js);
    EXPECT_EQ(drain(n_html_extract_js_urls(b.data(), b.size())),
              (Items{"https://a.b/c?d=1", "/api/x", "./a/", "../p", "HTTPS://X/Y", "/\xC3\xA9"}));
}

TEST(HtmlScans, SitemapLocations) {
    const std::string xml = "<urlset><url><LOC> http://a/ </loc></url><url><loc>\n  http://b/\n</loc ></url>"
                            "<locale>http://no/</locale><loc></loc><loc>  </loc><lock>x</lock>"
                            "<loc>http://c/</locx></loc><loc>never closed";
    std::vector<char> b = exact(xml);
    EXPECT_EQ(drain(n_sitemap_extract_urls(b.data(), b.size())),
              (Items{"http://a/", "http://b/", "http://c/</locx>"}));
}

TEST(HtmlScans, InlineScripts) {
    const std::string html = "<script src=x>external()</script><script>a()</script><SCRIPT type=module>b()</script>"
                             "<script></script><script async>rest <b>";
    std::vector<char> b = exact(html);
    EXPECT_EQ(drain(n_html_extract_scripts(b.data(), b.size())), (Items{"a()", "b()", "rest <b>"}));
}
