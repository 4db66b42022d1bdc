#include <gaxi_encryptionschemeprovider.h>

#include <gaxi_loaderbuilderutil.h>
#include <gaxt_loaderconfiguration.h>

#include <hlzp_bundle.h>
#include <hlzp_bundleloader.h>

#include <epht_encryptionscheme.h>
#include <mefbt_btarwriter.h>
#include <nire_aesencryptbuf.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Archives are read with seeks, which only the block-by-block kinds allow.
epht::EncryptionScheme schemeOf(unsigned char keyByte)
{
    return epht::EncryptionScheme(epht::EncryptionScheme::k_AES_256_ECB,
                                  std::vector<unsigned char>(32, keyByte),
                                  {});
}

TEST(EncryptionSchemeProviderTest, CachesWhatTheLoaderGave)
{
    kyrma::TestAllocator     ta;
    std::vector<std::string> asked;
    {
        gaxi::EncryptionSchemeProvider provider(
            [&asked](epht::EncryptionScheme *scheme, std::string_view path) {
                asked.emplace_back(path);
                EXPECT_EQ(std::uint32_t(-1), scheme->kind());  // handed empty
                if (path == "/bad.btar") {
                    return 7;
                }
                *scheme = schemeOf(path == "/a.btar" ? 1 : 2);
                return 0;
            },
            &ta);
        epht::EncryptionScheme scheme = gaxi::EncryptionSchemeProvider::
                                                         emptyScheme(nullptr);
        ASSERT_EQ(0, provider.loadScheme(&scheme, "/a.btar"));
        EXPECT_EQ(std::vector<unsigned char>(32, 1),
                  std::vector<unsigned char>(scheme.key().begin(),
                                             scheme.key().end()));
        ASSERT_EQ(0, provider.loadScheme(&scheme, "/b.btar"));
        ASSERT_EQ(0, provider.loadScheme(&scheme, "/a.btar"));
        EXPECT_EQ(1, scheme.key()[0]);
        // A failure passes the loader's result on and is asked again.
        EXPECT_EQ(7, provider.loadScheme(&scheme, "/bad.btar"));
        EXPECT_EQ(7, provider.loadScheme(&scheme, "/bad.btar"));
        EXPECT_EQ((std::vector<std::string>{"/a.btar", "/b.btar", "/bad.btar",
                                            "/bad.btar"}),
                  asked);
    }
    EXPECT_EQ(0, ta.numBlocksInUse());

    gaxi::EncryptionSchemeProvider none;
    epht::EncryptionScheme scheme = schemeOf(3);
    EXPECT_EQ(-1, none.loadScheme(&scheme, "/a.btar"));
    EXPECT_EQ(3, scheme.key()[0]);  // untouched
}

// An encrypted archive written and read back through the loader builder.
class EncryptedArchiveTest : public ::testing::Test {
  protected:
    EncryptedArchiveTest()
    {
        std::string templ = (std::filesystem::temp_directory_path()
                             / "gaxi_esp_XXXXXX").string();
        if (::mkdtemp(templ.data())) {
            d_dir = templ;
        }
    }

    ~EncryptedArchiveTest() override
    {
        if (!d_dir.empty()) {
            std::filesystem::remove_all(d_dir);
        }
    }

    void SetUp() override { ASSERT_FALSE(d_dir.empty()) << std::strerror(errno); }

    // Writes an archive holding "main.js" encrypted with `scheme`.
    std::string writeArchive(const epht::EncryptionScheme &scheme)
    {
        const std::string path = d_dir + "/app.btar";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        nire::AesEncryptBuf encrypting(fd, scheme);
        {
            mefbt::BtarWriter writer(&encrypting);
            kuwb::Blob        content(&d_factory);
            kuwb::BlobUtil::appendBytes(&content, "print(1)", 8);
            EXPECT_EQ(0, writer.appendFile("main.js", content));
            EXPECT_EQ(0, writer.finish());
        }
        return path;
    }

    // "ok <origin> <content of main.js>" or the error and result.
    std::string build(const std::string &path, gaxi::EncryptionSchemeProvider *provider)
    {
        gaxt::LoaderConfiguration config;
        config.makeDirect().makeEncryptedArchive().path() = path;
        kyrma::ManagedPtr<hlzp::BundleLoader> loader;
        std::string                           error;
        const int rc = gaxi::LoaderBuilderUtil::buildLoader(
                           &loader, &error, nullptr, &d_factory, nullptr,
                           nullptr, config, provider);
        if (rc != 0) {
            return std::to_string(rc) + " " + error;
        }
        gaxt::BundleConfig bundleConfig;
        bundleConfig.makeEncryptedArchive().path() = path;
        kyrma::ManagedPtr<hlzp::Bundle> bundle;
        std::string                     origin;
        if (gaxi::LoaderBuilderUtil::buildBundle(&bundle, &origin, &error,
                                                 nullptr, &d_factory,
                                                 bundleConfig, nullptr,
                                                 provider)) {
            return "bundle: " + error;
        }
        kuwb::Blob item(&d_factory);
        if (bundle->loadItem(&item, "main.js") != 0) {
            return "no item";
        }
        std::string text;
        kuwb::BlobUtil::copyToString(&text, item);
        return "ok " + origin + " " + text;
    }

    std::string                   d_dir;
    kuwb::PooledBlobBufferFactory d_factory{64};
};

TEST_F(EncryptedArchiveTest, OpensWithTheProvidersKey)
{
    const std::string path = writeArchive(schemeOf(9));
    gaxi::EncryptionSchemeProvider right(
        [](epht::EncryptionScheme *scheme, std::string_view) {
            *scheme = schemeOf(9);
            return 0;
        });
    EXPECT_EQ("ok local:" + path + " print(1)", build(path, &right));

    gaxi::EncryptionSchemeProvider wrong(
        [](epht::EncryptionScheme *scheme, std::string_view) {
            *scheme = schemeOf(8);
            return 0;
        });
    EXPECT_EQ("-1 While building the bundle info for a direct loader, "
              "encountered error: Archive is corrupted at path '" + path + "'",
              build(path, &wrong));

    EXPECT_EQ("-1 While building the bundle info for a direct loader, "
              "encountered error: Failed to load encryption scheme for '"
                  + path + "'",
              build(path, nullptr));
    const std::string missing = d_dir + "/none.btar";
    EXPECT_EQ("-1 While building the bundle info for a direct loader, "
              "encountered error: Could not open archive at path '" + missing
                  + "'",
              build(missing, &right));
    gaxt::BundleConfig bundleConfig;
    bundleConfig.makeEncryptedArchive().path() = missing;
    kyrma::ManagedPtr<hlzp::Bundle> bundle;
    std::string                     origin, error;
    EXPECT_EQ(-2, gaxi::LoaderBuilderUtil::buildBundle(
                      &bundle, &origin, &error, nullptr, &d_factory,
                      bundleConfig, nullptr, &right));
}

}  // namespace
