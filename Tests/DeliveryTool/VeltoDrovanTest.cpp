#include <VeltoConnectFoundation/DeliveryTool/VeltoDrovan.h>
#include <VeltoConnectFoundation/DeliveryTool/VeltoDrovanDefaults.h>
#include <VeltoConnectFoundation/Platform/Exception.h>
#include <VeltoConnectFoundation/Platform/Queue.h>
#include <VeltoConnectFoundation/Platform/RunLoop.h>

#include <Tests/DeliveryTool/DeliveryRun.h>
#include <Tests/Support/CapturedLog.h>
#include <Tests/Support/FreshProcess.h>
#include <Tests/Support/PrintValue.h>
#include <Tests/Support/ProcessTable.h>
#include <Tests/Support/RunTogether.h>
#include <Tests/Support/WaitUntil.h>

#include <gmock/gmock.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using velto::Array;
using velto::Dictionary;
using velto::testing::CapturedLog;
using velto::testing::childProgram;
using velto::testing::hasChildren;
using velto::testing::openDescriptors;
using velto::testing::ranInFreshProcess;
using velto::testing::ScopedEnvironment;
using velto::testing::ScopedUserDefaults;
using velto::testing::TemporaryDirectory;
using velto::testing::waitUntil;

using Arguments = std::vector<std::string>;

/// Hears of one tool on the main queue; read it when the end has come.
class Receiver final : public VeltoDrovanDelegate {
public:
    void didReceiveDrovanOutput(std::string_view bytes) override { receive(output, bytes); }
    void didReceiveDrovanErrorOutput(std::string_view bytes) override { receive(error, bytes); }
    void drovanCompleted(VeltoDrovan& drovan) override {
        EXPECT_TRUE(velto::MainQueue::isMainThread());
        status = drovan.terminationStatus();
        ++ends;
    }

    std::string output;
    std::string error;
    std::atomic<int> status = 0;
    std::atomic<int> ends = 0;
    std::atomic<bool> hasOutput = false;
    std::atomic<bool> wasNested = false;
    std::function<void()> onFirstBlock;

private:
    void receive(std::string& text, std::string_view bytes) {
        wasNested = wasNested || depth_ > 0 || ends > 0;
        ++depth_;
        text += bytes;
        hasOutput = true;
        if (const auto action = std::exchange(onFirstBlock, {})) {
            action();
        }
        --depth_;
    }
    int depth_ = 0;
};

class VeltoDrovanTest : public ::testing::Test {
protected:
    /// The program stands for the tool.
    std::shared_ptr<VeltoDrovan> drovan(std::string_view program, Arguments arguments = {}) {
        defaults.set(VeltoDrovanExecutablePath, childProgram(program).string());
        auto made = VeltoDrovan::initWithArguments(std::move(arguments));
        made->setDelegate(receiver);
        return made;
    }
    /// The program gets these arguments alone.
    static Arguments bare(Arguments arguments) {
        arguments.emplace_back("-Ddrovan.client='test'");
        return arguments;
    }
    bool endHasCome() const {
        return waitUntil([this] { return receiver->ends > 0; });
    }

    ScopedUserDefaults defaults{
        {{VeltoDrovanProxyDiscoveryEnabled, false}, {"VeltoProcessTerminationGrace", 0.1}}};
    const TemporaryDirectory folder;
    CapturedLog log;
    std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
};

TEST_F(VeltoDrovanTest, CandidatesComeInOrder) {
    const std::string folderOfTests = (velto::testing::buildFolder() / "tests").string();
    defaults.set(VeltoDrovanExecutablePath, "/nowhere/tool");
    defaults.set(VeltoDrovanAdditionalPathsToVELMDrovan, Array{"/more/a", "/more/b"});
    EXPECT_THAT(VeltoDrovan::drovanPaths(),
                ElementsAre(folderOfTests +
                                "/../SharedFrameworks/Parcelwright.framework/velm/bin/VelmDrovan",
                            folderOfTests + "/../velm/bin/VelmDrovan",
                            "/Applications/Sendrix.app/Contents/velm/bin/VelmDrovan", "/more/a",
                            "/more/b", DROVAN_PATH));
    defaults.set(VeltoDrovanAdditionalPathsToVELMDrovan, Array{DROVAN_PATH});
    const Arguments paths = VeltoDrovan::drovanPaths();
    EXPECT_EQ(std::ranges::count(paths, DROVAN_PATH), 1);

    const std::string tool = childProgram("ShowsItself").string();
    defaults.set(VeltoDrovanExecutablePath, tool);
    log.clear();
    EXPECT_EQ(VeltoDrovan::drovanPaths().front(), tool);
    EXPECT_EQ(VeltoDrovan::overridenDrovanPath(), tool);
    EXPECT_TRUE(log.contains(
        "Found drovan at path specified by VeltoDrovanExecutablePath in user defaults: " + tool));
    EXPECT_TRUE(log.contains("Looking for Drovan at path: " + tool));
}

TEST_F(VeltoDrovanTest, NoProgramThatOthersCouldHavePutThereIsChosen) {
    const std::string tool = childProgram("ShowsItself").string();
    const std::string planted = folder.write("planted/tool", "#!/bin/sh\n");
    std::filesystem::permissions(planted, std::filesystem::perms{0755});
    std::filesystem::permissions(folder.at("planted"), std::filesystem::perms{0777});
    defaults.set(VeltoDrovanAdditionalPathsToVELMDrovan, Array{tool});
    const std::string besides = std::filesystem::relative(tool).string();
    for (const std::string& path : {planted, besides}) {
        SCOPED_TRACE(path);
        auto made = drovan("ShowsItself", bare({"chosen"}));
        defaults.set(VeltoDrovanExecutablePath, path);
        log.clear();
        EXPECT_EQ(VeltoDrovan::overridenDrovanPath(), tool);
        EXPECT_TRUE(log.contains("The delivery tool " + path + " is not used. "));
        EXPECT_EQ(made->execute(), 0);
        EXPECT_THAT(made->standardOutString(), HasSubstr("argument: chosen\n"));
    }
    defaults.set(VeltoDrovanAdditionalPathsToVELMDrovan, {});
    defaults.set(VeltoDrovanExecutablePath, planted);
    const auto made = VeltoDrovan::initWithArguments();
    try {
        made->execute();
        ADD_FAILURE() << "a planted tool was run";
    } catch (const velto::Exception& exception) {
        EXPECT_THAT(exception.reason(), HasSubstr("Everybody may write to"));
    }
}

TEST_F(VeltoDrovanTest, TheFirstUsablePlaceBecomesTheDefaultOne) {
    const std::string tool = childProgram("ShowsItself").string();
    defaults.set(VeltoDrovanAdditionalPathsToVELMDrovan, Array{tool});
    VeltoDrovan::setupDrovanLocationIfAvailable();
    EXPECT_TRUE(log.contains("Overriding drovan location: " + tool));
    EXPECT_EQ(VeltoDrovan::drovanPath(), tool);

    // Neither what the user has set nor an earlier find becomes the default when it is of no use.
    defaults.set(VeltoDrovanAdditionalPathsToVELMDrovan, Array{});
    defaults.set(VeltoDrovanExecutablePath, "/nowhere/tool");
    VeltoDrovan::setupDrovanLocationIfAvailable();
    defaults.set(VeltoDrovanExecutablePath, {});
    EXPECT_TRUE(log.contains("Using default drovan location: " + std::string(DROVAN_PATH)));
    EXPECT_EQ(VeltoDrovan::drovanPath(), DROVAN_PATH);
}

TEST_F(VeltoDrovanTest, AFileThatIsNotExecutableIsLogged) {
    const std::string file = folder.write("file", "text");
    EXPECT_FALSE(VeltoDrovan::isExecutableAtPath(file));
    EXPECT_FALSE(VeltoDrovan::isExecutableAtPath(folder.at("missing")));
    EXPECT_TRUE(VeltoDrovan::isExecutableAtPath(childProgram("ShowsItself").string()));
    EXPECT_THAT(log.lines(),
                ElementsAre(CapturedLog::Line{MZLogLevelWarning, file + " is not executable"}));
}

TEST_F(VeltoDrovanTest, ExtraArgumentsAreCutAtSpacesOutsideOfQuotes) {
    const struct {
        const char* text;
        Arguments arguments;
    } rows[] = {
        {"", {}},
        {"   ", {}},
        {"-a 'b c' d", {"-a", "'b c'", "d"}},
        {"-a  'x y'", {"-a", "'x y'"}},
        {"a\"b c\"d e", {"a\"b c\"d", "e"}},
        {"\"it's one\" '\"'", {"\"it's one\"", "'\"'"}},
        {"tab\tstays 'open end ", {"tab\tstays", "'open end "}},
        {"'' x", {"''", "x"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VeltoDrovan::parseExtraArgumentsString(row.text), row.arguments) << row.text;
    }
}

TEST_F(VeltoDrovanTest, TheCommandLineIsPutTogetherInOrder) {
    defaults.set("VeltoProducerServiceAddress", "https://producer.invalid/");
    defaults.set("VeltoConnectServiceAddress", "https://connect.invalid/");
    const auto tool = drovan("ShowsItself", {"-m", "verify"});
    tool->setServiceAddress("https://own.invalid/");
    const Arguments client = VeltoDrovan::defaultClientArguments();
    ASSERT_THAT(client, SizeIs(2));
    EXPECT_THAT(client[0],
                AllOf(::testing::StartsWith("-Ddrovan.client='"), ::testing::EndsWith("'")));
    EXPECT_THAT(client[1], ::testing::StartsWith("-Ddrovan.client.version='"));
    EXPECT_THAT(tool->augmentedArguments(), ElementsAre("-m", "verify", client[0], client[1]));

    defaults.set("DrovanAppendServiceAddress", true);
    defaults.set(VeltoDrovanProxyHost, "proxy");
    defaults.set(VeltoDrovanProxyPort, "3128");
    defaults.set(VeltoDrovanExtraArgs, "-x 'y z'");
    EXPECT_THAT(
        tool->augmentedArguments(),
        ElementsAre("-m", "verify", "-vTPServiceAddress", "https://producer.invalid/",
                    "-encodingHouseServiceAddress", "https://connect.invalid/", "-serviceAddress",
                    "https://own.invalid/", client[0], client[1], "-DproxySet=true",
                    "-DproxyHost='proxy'", "-Dhttp.proxyHost='proxy'", "-DproxyPort=3128",
                    "-Dhttp.proxyPort='3128'", "-Dhttps.proxyHost='proxy'",
                    "-Dhttps.proxyPort='3128'", "-x", "'y z'"));

    defaults.set("DrovanAppendServiceAddress", false);
    defaults.set(VeltoDrovanProxyPort, {});
    defaults.set(VeltoDrovanExtraArgs, Array{"a b", "c"});
    tool->setArguments({"-Ddrovan.client='other'"});
    EXPECT_THAT(tool->augmentedArguments(), ElementsAre("-Ddrovan.client='other'", "a b", "c"));
}

TEST_F(VeltoDrovanTest, TheSystemsProxyIsAskedOnlyWhenNoneIsSet) {
    const ScopedEnvironment proxy("https_proxy", "http://user:word@found.invalid:8080");
    EXPECT_THAT(VeltoDrovan::proxyArguments(), IsEmpty());
    defaults.set(VeltoDrovanProxyDiscoveryEnabled, true);
    EXPECT_THAT(VeltoDrovan::proxyArguments(),
                AllOf(SizeIs(7), ::testing::Contains("-DproxyHost='found.invalid'"),
                      ::testing::Contains("-DproxyPort=8080")));
    EXPECT_TRUE(log.contains("Using the proxy host 'found.invalid' for delivery."));
    EXPECT_TRUE(log.contains("Using the proxy port '8080' for delivery."));
    EXPECT_FALSE(log.contains("word"));
    defaults.set(VeltoDrovanProxyHost, "half");
    EXPECT_THAT(VeltoDrovan::proxyArguments(), IsEmpty());
}

TEST_F(VeltoDrovanTest, SecretsAreHiddenInTheLog) {
    defaults.set(VeltoDrovanExtraArgs, velto::Array{"-x y", "-p", "word", 100});
    EXPECT_EQ(drovan("ShowsItself", bare({}))->augmentedArguments().back(), "100");
    EXPECT_TRUE(log.contains("Found VeltoDrovanExtraArgs: " +
                             velto::Array{"-x y", "-p", "**hidden value**", "100"}.description()));
    defaults.set(VeltoDrovanExtraArgs, " -p  word -v ");
    const auto tool =
        drovan("ShowsItself", bare({"-sharedsecret", "secret", "-sessionid", "@env:NAME"}));
    EXPECT_EQ(tool->execute(), 0);
    EXPECT_TRUE(log.contains("Found VeltoDrovanExtraArgs:  -p  **hidden value** -v "));
    EXPECT_TRUE(log.contains("Parsed VeltoDrovanExtraArgs to: -p **hidden value** -v"));
    EXPECT_TRUE(log.contains("Sending request to VeltoDrovan…"));
    EXPECT_TRUE(log.contains("    Command: " + childProgram("ShowsItself").string()));
    EXPECT_TRUE(
        log.contains("  Arguments: -sharedsecret **hidden value** -sessionid @env:NAME "
                     "-Ddrovan.client='test' -p **hidden value** -v"));
    EXPECT_FALSE(log.contains("secret secret"));
    EXPECT_FALSE(log.contains("word"));
    EXPECT_THAT(tool->standardOutString(), HasSubstr("argument: secret\n"));
}

TEST_F(VeltoDrovanTest, TheEnvironmentIsInheritedOrPrepared) {
    const ScopedEnvironment variable("VELTO_TEST_INHERITED", "yes");
    const auto tool = drovan("ShowsItself");
    EXPECT_EQ(tool->execute(), 0);
    EXPECT_EQ(tool->environment(), std::nullopt);
    EXPECT_THAT(tool->standardOutString(),
                AllOf(HasSubstr("variable: VELTO_TEST_INHERITED=yes\n"),
                      HasSubstr("input: silent\n"), HasSubstr("leads its group: yes\n")));

    tool->setEnvironment(Dictionary{{"NAME", "value"}, {"DYLD_FRAMEWORK_PATH", "/x"}});
    EXPECT_EQ(tool->execute(), 0);
    const Dictionary prepared{{"NAME", "value"}, {"LC_CTYPE", "UTF-8"}};
    EXPECT_EQ(tool->environment(), prepared);
    EXPECT_THAT(tool->standardOutString(),
                AllOf(HasSubstr("variable: NAME=value\nvariable: LC_CTYPE=UTF-8\n"),
                      Not(HasSubstr("INHERITED")), Not(HasSubstr("DYLD"))));

    tool->setEnvironment(Dictionary{{"LC_CTYPE", "own"}});
    EXPECT_EQ(tool->execute(), 0);
    EXPECT_THAT(tool->standardOutString(), HasSubstr("variable: LC_CTYPE=own\n"));
}

TEST_F(VeltoDrovanTest, OutputIsCollectedAndPassedOnBeforeTheEnd) {
    const auto tool = drovan("PlaysTranscript", {folder.write("t", "o out\ne err\np é\nx 9\n")});
    tool->executeAsynchronously();
    ASSERT_TRUE(endHasCome());
    EXPECT_FALSE(tool->isRunning());
    EXPECT_EQ(tool->terminationStatus(), 9);
    EXPECT_EQ(receiver->status, 9);
    EXPECT_EQ(receiver->ends, 1);
    EXPECT_EQ(receiver->output, "out\né");
    EXPECT_EQ(receiver->error, "err\n");
    EXPECT_FALSE(receiver->wasNested);
    EXPECT_EQ(tool->standardOut().view(), "out\né");
    EXPECT_EQ(tool->allOutput(), "err\n\nout\né");

    // Bytes that are not UTF-8 read as Latin-1; each launch starts with empty buffers.
    tool->setArguments({folder.write("t", "b E9\nx 0\n")});
    EXPECT_EQ(tool->execute(), 0);
    EXPECT_EQ(tool->standardOutString(), "é");
    EXPECT_EQ(tool->standardErrorString(), "");
    EXPECT_EQ(receiver->ends, 1);  // The caller of execute knows.

    tool->appendErrorString("added");
    tool->appendErrorString("");
    EXPECT_EQ(tool->standardErrorString(), "added");
}

TEST_F(VeltoDrovanTest, AMissingToolIsLookedForAloud) {
    defaults.set(VeltoDrovanExecutablePath, "/nowhere/tool");
    defaults.set(VeltoDrovanAdditionalPathsToVELMDrovan, Array{"/more/tool"});
    const auto tool = VeltoDrovan::initWithArguments({});
    const struct {
        const char* line;
        std::function<void()> launch;
    } rows[] = {
        {"Exception while executing VeltoDrovan: ", [&] { tool->execute(); }},
        {"Exception while launching VeltoDrovan: ", [&] { tool->executeAsynchronously(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        try {
            row.launch();
            ADD_FAILURE() << "no exception";
        } catch (const velto::Exception& exception) {
            EXPECT_EQ(exception.name(), velto::InvalidArgumentException);
            EXPECT_THAT(exception.reason(),
                        AllOf(HasSubstr("was not found"), HasSubstr("/more/tool"),
                              HasSubstr(std::string(DROVAN_PATH))));
            EXPECT_TRUE(log.contains(row.line + exception.reason()));
        }
        EXPECT_FALSE(tool->isRunning());
    }
    EXPECT_FALSE(hasChildren());
}

TEST_F(VeltoDrovanTest, TerminateEndsTheWholeGroupAndDeliversFirst) {
    const auto tool = drovan("IgnoresTerminate", {"family"});
    tool->executeAsynchronously();
    EXPECT_TRUE(waitUntil([this] { return receiver->hasOutput.load(); }));
    EXPECT_TRUE(tool->isRunning());
    tool->terminate();
    EXPECT_EQ(receiver->ends, 1);
    EXPECT_EQ(receiver->status, SIGTERM);
    EXPECT_EQ(tool->terminationStatus(), SIGTERM);
    EXPECT_FALSE(tool->isRunning());
    const int grandchild = std::stoi(receiver->output.substr(6));
    EXPECT_TRUE(waitUntil([=] { return !velto::testing::isAlive(grandchild); }));
    tool->terminate();
    EXPECT_EQ(receiver->ends, 1);
}

TEST_F(VeltoDrovanTest, TheDelegateMayEndItFromABlock) {
    const auto tool = drovan("FloodsBothPipes", bare({"100000000"}));
    receiver->onFirstBlock = [&] { tool->terminate(); };
    tool->executeAsynchronously();
    ASSERT_TRUE(endHasCome());
    EXPECT_EQ(receiver->status, SIGTERM);
    EXPECT_FALSE(receiver->wasNested);
    EXPECT_EQ(receiver->output.size(), tool->standardOut().length());
    EXPECT_EQ(receiver->error.size(), tool->standardError().length());
}

TEST_F(VeltoDrovanTest, EndsInTheBackgroundWithOrWithoutNotice) {
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify);
        receiver = std::make_shared<Receiver>();
        const auto tool = drovan("ClosesItsOutput");
        tool->executeAsynchronously();
        tool->terminateInBackgroundAndNotify(notify);
        EXPECT_TRUE(waitUntil(
            [&] { return !tool->isRunning() && tool->delegate() != nullptr && !hasChildren(); }));
        EXPECT_TRUE(waitUntil([&] { return tool.use_count() == 1; }));
        velto::MainQueue::shared().sync([] {});
        EXPECT_EQ(receiver->ends, notify ? 1 : 0);
    }
}

TEST_F(VeltoDrovanTest, WithoutAThreadForTheBackgroundTheToolIsToldToEnd) {
    if (ranInFreshProcess()) {
        return;
    }
    if (geteuid() == 0) {  // The limit does not hold for root.
        ASSERT_EQ(setresuid(61234, 61234, 61234), 0);
    }
    velto::MainQueue::runOnOwnThread();
    const auto tool = drovan("ClosesItsOutput");
    tool->executeAsynchronously();
    rlimit before;
    getrlimit(RLIMIT_NPROC, &before);
    const rlimit none{0, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
    tool->terminateInBackgroundAndNotify(true);
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &before), 0);  // a sanitizer's last look needs a thread
    EXPECT_TRUE(endHasCome());
    EXPECT_EQ(receiver->status, SIGTERM);
}

TEST_F(VeltoDrovanTest, ALaunchEndsTheOneBefore) {
    const auto tool = drovan("ClosesItsOutput");
    tool->executeAsynchronously();
    defaults.set(VeltoDrovanExecutablePath, childProgram("PlaysTranscript").string());
    tool->setArguments({folder.write("t", "o second\nx 0\n")});
    EXPECT_EQ(tool->execute(), 0);
    EXPECT_EQ(tool->standardOutString(), "second\n");
    EXPECT_EQ(receiver->status, SIGTERM);
    EXPECT_FALSE(hasChildren());
}

TEST_F(VeltoDrovanTest, AnEndThatComesDuringTheLaunchIsNotLost) {
    const auto tool = drovan("ClosesItsOutput");
    for (int round = 1; round <= 20; ++round) {
        std::atomic<bool> isLaunched = false;
        velto::testing::runTogether(2, [&](int thread) {
            if (thread == 0) {
                tool->executeAsynchronously();
                isLaunched = true;
                return;
            }
            while (!isLaunched) {
                tool->terminate();
            }
            tool->terminate();
        });
        ASSERT_TRUE(waitUntil([&] { return receiver->ends == round; })) << round;
    }
    EXPECT_FALSE(hasChildren());
}

TEST_F(VeltoDrovanTest, ADriverThatGoesLeavesNoChild) {
    auto tool = drovan("IgnoresTerminate");
    tool->executeAsynchronously();
    tool.reset();
    EXPECT_TRUE(waitUntil([] { return !hasChildren(); }));
    EXPECT_EQ(receiver->ends, 0);
}

TEST_F(VeltoDrovanTest, AMainQueueThatStandsStillKeepsNobodyForLong) {
    if (ranInFreshProcess()) {
        return;
    }
    const auto tool = drovan("ClosesItsOutput");
    std::thread([&] {
        tool->executeAsynchronously();
        tool->terminate();
    }).join();
    EXPECT_FALSE(tool->isRunning());
    EXPECT_EQ(tool->terminationStatus(), SIGTERM);
    EXPECT_EQ(receiver->ends, 0);
    // Once it moves the rest is told, in order.
    velto::RunLoop::current()->run(velto::Seconds(10), [this] { return receiver->ends > 0; });
    EXPECT_EQ(receiver->ends, 1);
    EXPECT_FALSE(receiver->wasNested);
}

TEST_F(VeltoDrovanTest, CancelsAtRandomMomentsLeaveNothing) {
    const auto tool = drovan("FloodsBothPipes", bare({"200000"}));
    EXPECT_EQ(tool->execute(), 3);
    const std::size_t before = openDescriptors();
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::minstd_rand random(seed);
    for (int round = 1; round <= 200; ++round) {
        const std::chrono::microseconds moment(std::uniform_int_distribution(0, 3000)(random));
        tool->executeAsynchronously();
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < moment) {
        }
        tool->terminate();
        ASSERT_TRUE(waitUntil([&] { return receiver->ends == round; }));
        ASSERT_TRUE(receiver->status == SIGTERM || receiver->status == 3);
        ASSERT_FALSE(receiver->wasNested && receiver->ends == 1);
    }
    // Fewer when threads of the pool that served earlier tests have ended meanwhile.
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before; }))
        << openDescriptors() << " descriptors, " << before << " before";
    EXPECT_FALSE(hasChildren());
}

TEST_F(VeltoDrovanTest, VersionsCompareByComponents) {
    const struct {
        const char* left;
        const char* right;
        bool isLess;
    } rows[] = {
        {"", "", false},          {"", "1", true},           {"1", "", false},
        {"1.8", "1.8.0", true},   {"11", "1.8", false},      {"1.8", "11", true},
        {"1.8", "1.8", false},    {"1.a", "1.2", true},      {"1.2", "1.a", false},
        {"1.a.1", "1.b.2", true}, {"1.8_2", "1.8_1", false}, {"10.2", "9.3", false},
        {"1..2", "1.0.1", true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VeltoDrovan::isVersionLessThanVersion(row.left, row.right), row.isLess)
            << row.left << " and " << row.right;
    }
}

TEST_F(VeltoDrovanTest, JavaVersionsAreFoundInTheirOutput) {
    const struct {
        const char* output;
        std::optional<std::string> version;
    } rows[] = {
        {"", std::nullopt},
        {"java version \"1.8.0_202\"\nJava(TM)", "1.8.0_202"},
        {"openjdk version \"17.0.2\" 2022", "17.0.2"},
        {"openjdk version \"17\" java version \"8\"", "8"},
        {"java version \"1.8", std::nullopt},
        {"java version 17", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(VeltoDrovan::extractJavaVersion(row.output), row.version) << row.output;
    }
}

TEST_F(VeltoDrovanTest, DefaultsAreReadLineByLine) {
    EXPECT_EQ(
        VeltoDrovanDefaultsFromText("#key=v\nnovalue\nkey=\n=lost\n a = b=c \r\nlast=1\nlast=2"),
        (Dictionary{{"key", ""}, {" a ", "b=c"}, {"last", "2"}}));
    EXPECT_THAT(log.messages(),
                ElementsAre("Failed to get key for drovan defaults line (4): '=lost'"));
    EXPECT_EQ(VeltoDrovanDefaultsFromText(""), Dictionary());
}

}  // namespace
