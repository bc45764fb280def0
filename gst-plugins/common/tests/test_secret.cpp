// Secret element properties: the name rule the logs follow holds for every property, and a mark
// covers a secret whose name does not tell.

#include <vuq_gst/secret.hpp>

#include <gtest/gtest.h>

namespace {

struct Spec {
    explicit Spec(const char* name)
        : spec(g_param_spec_ref_sink(g_param_spec_string(name, name, name, nullptr, G_PARAM_READWRITE))) {}
    ~Spec() { g_param_spec_unref(spec); }
    Spec(const Spec&) = delete;
    Spec& operator=(const Spec&) = delete;
    GParamSpec* spec;
};

TEST(Secret, CredentialNamesAreSecretWithoutAMark) {
    // The names of credentials an element does not mark (a URL's "authtoken", a plug-in's "api-key").
    for (const char* name : {"authtoken", "api-key", "client-secret", "signature"}) {
        Spec property(name);
        EXPECT_TRUE(vuq_gst::secret::is_marked(property.spec)) << name;
    }
    for (const char* name : {"key-int-max", "keyframe-interval", "location"}) {
        Spec property(name);
        EXPECT_FALSE(vuq_gst::secret::is_marked(property.spec)) << name;
    }
    Spec marked("location");
    vuq_gst::secret::mark(marked.spec);
    EXPECT_TRUE(vuq_gst::secret::is_marked(marked.spec));
    EXPECT_FALSE(vuq_gst::secret::is_marked(nullptr));
}

} // namespace
