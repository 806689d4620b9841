// The program where it can open no window: one clear line on standard error and exit code 1,
// not Qt's abort (exit code 134) with its advice to reinstall the program.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <utility>
#include <vector>

namespace {

struct Case {
  const char* name;
  std::vector<std::pair<QString, QString>> set;  // on top of an environment without a display
};

TEST(NoDisplay, TheProgramSaysSoOnOneLineAndExitsWithOne) {
  // A session's own runtime folder, as a desktop session has (libwayland complains on its own
  // line without one).
  const QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  const Case cases[] = {
      {"no display at all", {}},
      {"an X display nobody serves", {{"DISPLAY", ":4711"}}},
      {"a Wayland socket that is not there",
       {{"QT_QPA_PLATFORM", "wayland"},
        {"WAYLAND_DISPLAY", "tk4d9p-test-no-such-socket"},
        {"XDG_RUNTIME_DIR", runtime.path()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(QString::fromLatin1(name));
    }
    for (const auto& [name, value] : c.set) environment.insert(name, value);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TK4D9P_BINARY), {});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 1);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    const QStringList lines = errors.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << errors.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("tk4d9p: 无法打开窗口")))
        << errors.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("xvfb-run"))) << errors.toStdString();
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
  }
}

}  // namespace
