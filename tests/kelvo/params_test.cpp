// Parameter validation: each repair with its message, each refusal with its result.
#include "kelvo/f4.h"
#include "kelvo/params.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// The defaults are a set of values that validation accepts, so a case has to change only the
// fields it is about.
struct params {
    uint32_t fc = 65521;
    int32_t mo = 0, ebl = 0, nv = 2, ng = 1, nnf = 0, hts = 12, nt = 1, mp = 0, rh = 0, la = 2, sig = 0, rgb = 1,
            il = 0;
};

// Passes the parameters by address, so repairs are written back into p, where the check of the
// case finds them. The messages on stderr are captured into err and the result code is returned.
static int validate(params &p, std::string *err)
{
    // One generator with one term, in agreement with the default ng = 1.
    const int32_t lens[] = {1};
    const int32_t cfs[] = {1};
    int32_t *invalid = nullptr;
    testing::internal::CaptureStderr();
    const int r = validate_input_data(&invalid, cfs, lens, &p.fc, &p.mo, &p.ebl, &p.nv, &p.ng, &p.nnf, &p.hts, &p.nt,
                                      &p.mp, &p.rh, &p.la, &p.sig, &p.rgb, &p.il);
    *err = testing::internal::GetCapturedStderr();
    free(invalid);
    return r;
}

TEST(EngineParameters, RepairsAndRefusals)
{
    // A result of 1 means that the run may go on, with or without a repair, and 0 means refusal.
    // For example, nnf = 1 with ng = 1 would leave no generator for the ideal and is refused,
    // while la = 43 is changed to 2 and accepted.
    const struct {
        const char *what;
        void (*set)(params &);
        int result;
        const char *msg;
        bool (*check)(const params &);
    } cases[] = {
        {"ht_size above 32", [](params &p) { p.hts = 40; }, 1, "Fixes initial hash table size to 2^17.\n",
         [](const params &p) { return p.hts == 17; }},
        {"negative ht_size", [](params &p) { p.hts = -1; }, 1, "Fixes initial hash table size to 2^17.\n",
         [](const params &p) { return p.hts == 17; }},
        {"la 43", [](params &p) { p.la = 43; }, 1, "Fixes linear algebra option to exact sparse.\n",
         [](const params &p) { return p.la == 2; }},
        {"la 44 kept", [](params &p) { p.la = 44; }, 1, "", [](const params &p) { return p.la == 44; }},
        {"la 1 above the 31-bit bound", [](params &p) { p.fc = 4294967291u, p.la = 1; }, 1,
         "Fixes linear algebra option to exact sparse for primes above 3037000499.\n",
         [](const params &p) { return p.la == 2; }},
        {"la 44 above the 31-bit bound", [](params &p) { p.fc = 4294967291u, p.la = 44; }, 1, "",
         [](const params &p) { return p.la == 44; }},
        {"signatures above the 31-bit bound", [](params &p) { p.fc = 4294967291u, p.sig = 1; }, 1,
         "Signatures are not supported", [](const params &p) { return p.sig == 0; }},
        {"info level 5", [](params &p) { p.il = 5; }, 1, "Fixes info level to no output.\n",
         [](const params &p) { return p.il == 0; }},
        {"negative threads", [](params &p) { p.nt = -3; }, 1, "Fixes number of threads to 1.\n",
         [](const params &p) { return p.nt == 1; }},
        {"zero threads pass", [](params &p) { p.nt = 0; }, 1, "", [](const params &p) { return p.nt == 0; }},
        {"nr_nf equal to nr_gens", [](params &p) { p.nnf = 1; }, 0, "Number of normal forms not valid.\n",
         [](const params &) { return true; }},
        {"prime above 4294967291", [](params &p) { p.fc = 4294967295u; }, 0, "Field characteristic not valid.\n",
         [](const params &) { return true; }},
        {"negative variables", [](params &p) { p.nv = -1; }, 0, "Number of variables not valid.\n",
         [](const params &) { return true; }},
    };
    for (auto &c : cases) {
        // Fresh defaults for each case, so that no repair or bad value carries over to the next
        // one.
        params p;
        c.set(p);
        std::string err;
        EXPECT_EQ(validate(p, &err), c.result) << c.what;
        EXPECT_NE(err.find(c.msg), std::string::npos) << c.what << ": " << err;
        // Searching for an empty string succeeds in any text, so the cases that must stay silent
        // need this stricter comparison.
        if (!*c.msg) {
            EXPECT_EQ(err, "") << c.what;
        }
        EXPECT_TRUE(c.check(p)) << c.what;
    }
}

// A matrix whose rows hold the given column lists.
struct picture_matrix {
    std::vector<std::vector<hm_t>> rows;
    std::vector<hm_t *> rr, tr;
    mat_t mat = {};
    // Copies each column list behind a row header, then hands the first nru rows to rr and the
    // rest to tr. The pointers lead into the vectors of this same object, so a copy of it would
    // still refer to the original's rows.
    picture_matrix(const std::vector<std::vector<len_t>> &cols, len_t nru, len_t nc)
    {
        for (auto &c : cols) {
            std::vector<hm_t> r(ROW_HEADER_WORDS + c.size(), 0);
            r[ROW_LENGTH] = (hm_t)c.size();
            for (size_t j = 0; j < c.size(); ++j) r[ROW_HEADER_WORDS + j] = c[j];
            rows.push_back(r);
        }
        for (size_t i = 0; i < rows.size(); ++i) (i < nru ? rr : tr).push_back(rows[i].data());
        mat.rr = rr.data();
        mat.tr = tr.data();
        mat.nru = nru;
        mat.nrl = (len_t)rows.size() - nru;
        mat.nc = nc;
    }
};

// A file that cannot be opened gives an empty string, which the comparisons of size and content
// then reject.
static std::string read_file(const std::string &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MatrixPictures, NameHeaderAndBits)
{
    // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tarvik-pbm-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char *old = getcwd(nullptr, 0);
    // The picture is written under a relative name, so the working directory decides where it
    // lands; it is restored at the end.
    ASSERT_EQ(chdir(dir), 0);
    stat_t st = {};
    st.current_rd = 3;
    st.current_deg = 4;
    std::vector<std::vector<len_t>> cols(15, std::vector<len_t>{});
    cols[0] = {0, 9};
    cols[14] = {19};
    picture_matrix m(cols, 10, 20);
    write_pbm_file(&m.mat, &st);
    // The name is made of round, rows, columns and degree: 3, 15, 20 and 4.
    const std::string pic = read_file("3-15-20-4.pbm");
    const std::string header = "P4\n# matrix size(15, 20)\n20 15\n";
    // A row of 20 bits is padded to 3 whole bytes, so the 15 rows take 45 bytes after the header.
    ASSERT_EQ(pic.size(), header.size() + 15 * 3);
    EXPECT_EQ(pic.substr(0, header.size()), header);
    // The highest bit is the leftmost column. Column 0 is 0x80 in byte 0, column 9 is the second
    // bit of byte 1, 0x40, and in row 14 column 19 is the fourth bit of byte 2, 0x10.
    EXPECT_EQ((unsigned char)pic[header.size()], 0x80);
    EXPECT_EQ((unsigned char)pic[header.size() + 1], 0x40);
    EXPECT_EQ((unsigned char)pic[header.size() + 14 * 3 + 2], 0x10);
    picture_matrix empty({}, 0, 0);
    st.current_rd = 1;
    write_pbm_file(&empty.mat, &st);
    EXPECT_EQ(read_file("1-0-0-4.pbm"), "P4\n# matrix size(0, 0)\n0 0\n");
    // A picture that cannot be created is a warning; the run goes on.
    ASSERT_EQ(chdir("/proc"), 0);
    testing::internal::CaptureStderr();
    write_pbm_file(&m.mat, &st);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: cannot create matrix picture"), std::string::npos);
    ASSERT_EQ(chdir(old), 0);
    free(old);
}
