// scripts/migrate brings tables of the first layout to the layout that db/schema.sql creates, and
// changes nothing when run again.

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "storage_fixture.hpp"

namespace kindrel::storage::testing {
namespace {

// Everything the layout consists of, one line each, sorted, with the schema's name left out.
std::string LayoutOf(const kindrel::testing::PgSettings& pg, const std::string& schema) {
  const std::string s = "'" + schema + "'";
  // Definitions read from the catalogs can name the schema they live in, so two equal layouts
  // would differ in that alone. Each expression is wrapped to drop the prefix: in schema s1,
  // "s1.drivers" becomes "drivers".
  const std::string unqualified = "replace(%s, " + s + " || '.', '')";
  auto strip = [&](const std::string& expr) {
    std::string out = unqualified;
    out.replace(out.find("%s"), 2, expr);
    return out;
  };
  // One sorted text makes two layouts comparable with a plain string comparison, whatever order
  // the catalogs list them in. The coalesce matters: a column without default would turn its whole
  // line into NULL, and string_agg skips NULLs, so the column would vanish unnoticed. Function
  // bodies are hashed to stay on one line, and internal triggers are left out. The last two
  // selects need the migration tables, so this works only on a migrated schema.
  return Sql(
      pg,
      "SELECT string_agg(line, E'\\n' ORDER BY line) FROM ("
      "SELECT 'column ' || table_name || '.' || column_name || ' ' || data_type || ' ' || is_nullable || ' ' || "
      "coalesce(" +
          strip("column_default") +
          ", '') || ' ' || is_identity AS line "
          "FROM information_schema.columns WHERE table_schema = " +
          s + " UNION ALL SELECT 'index ' || " + strip("indexdef") + " FROM pg_indexes WHERE schemaname = " + s +
          " UNION ALL SELECT 'constraint ' || conname || ' ' || pg_get_constraintdef(c.oid) FROM pg_constraint c "
          "JOIN pg_namespace n ON n.oid = c.connamespace WHERE n.nspname = " +
          s + " UNION ALL SELECT 'trigger ' || " + strip("pg_get_triggerdef(t.oid)") +
          " FROM pg_trigger t "
          "JOIN pg_class c ON c.oid = t.tgrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
          "WHERE n.nspname = " +
          s +
          " AND NOT t.tgisinternal"
          " UNION ALL SELECT 'function ' || p.proname || ' ' || md5(" +
          strip("p.prosrc") +
          ") FROM pg_proc p "
          "JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = " +
          s + " UNION ALL SELECT 'version ' || version || ' ' || name FROM " + schema +
          ".schema_migrations"
          " UNION ALL SELECT 'pruned ' || up_to FROM " +
          schema + ".drivers_changes_pruned) AS layout");
}

// Runs scripts/migrate on the test database; gives its exit status and what it printed.
std::pair<int, std::string> Migrate(const kindrel::testing::PgSettings& pg, const std::string& schema) {
  // The child process inherits these libpq variables. They overwrite earlier values and stay set
  // for the rest of the test process.
  setenv("PGHOST", pg.host.c_str(), 1);
  setenv("PGPORT", pg.port.c_str(), 1);
  setenv("PGUSER", pg.user.c_str(), 1);
  setenv("PGPASSWORD", pg.password.c_str(), 1);
  setenv("PGDATABASE", pg.dbname.c_str(), 1);
  // popen reads only standard output, so errors are joined to it to reach the assertion messages.
  const std::string command = kindrel::testing::SourceDir() + "/scripts/migrate --schema " + schema + " 2>&1";
  FILE* out = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  // pclose waits for the script and gives a wait status, not the exit code: it has to be unpacked,
  // and a script ended by a signal counts as -1.
  const int status = pclose(out);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// A schema holding only what the first migration file creates, applied directly and not through
// the script. It is dropped with the object.
class FirstLayoutSchema {
 public:
  explicit FirstLayoutSchema(const kindrel::testing::PgSettings& pg)
      : pg_(pg), name_("first_layout_" + kindrel::testing::NewUuid().substr(0, 8)) {
    Sql(pg_, kindrel::testing::SchemaFileSql("db/migrations/0001_tables.sql", name_));
  }
  // The result is discarded: a failed drop does not fail the test.
  ~FirstLayoutSchema() { (void)kindrel::testing::Exec(pg_, "DROP SCHEMA IF EXISTS " + name_ + " CASCADE"); }
  const std::string& name() const { return name_; }

 private:
  kindrel::testing::PgSettings pg_;
  std::string name_;
};

TEST(Migrations, BringTheFirstLayoutToTheShippedOneAndChangeNothingWhenRunAgain) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  FirstLayoutSchema old(pg);
  ScratchSchema fresh(pg, Layout::kShipped);
  {
    // A driver stored before the migration stays, and is found through the index afterwards.
    auto before = OpenStorage(pg, old.name(), "      search_index: true\n");
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(before->CreateDriver(SampleDriver()));
  }

  auto [status, text] = Migrate(pg, old.name());
  ASSERT_EQ(status, 0) << text;
  // The tables exist already, but the script still applies the first migration, so that one has to
  // work over existing tables and keep their rows.
  EXPECT_NE(text.find("applying 0001_tables"), std::string::npos) << text;
  EXPECT_NE(text.find("applying 0002_driver_changes"), std::string::npos) << text;
  const std::string migrated = LayoutOf(pg, old.name());
  EXPECT_EQ(migrated, LayoutOf(pg, fresh.name()));
  // Equality alone would also hold if both layouts lacked this trigger.
  EXPECT_NE(migrated.find("trigger CREATE TRIGGER drivers_log_truncates"), std::string::npos) << migrated;

  // The fresh schema counts as fully migrated too, so the script finds nothing to apply in either.
  for (const auto& schema : {old.name(), fresh.name()}) {
    auto [again, again_text] = Migrate(pg, schema);
    EXPECT_EQ(again, 0) << again_text;
    EXPECT_EQ(again_text.find("applying"), std::string::npos) << again_text;
  }
  EXPECT_EQ(LayoutOf(pg, old.name()), migrated);

  auto after = OpenStorage(pg, old.name(), "      search_index: true\n");
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(after->WaitForSearchIndex(std::chrono::seconds(20)));
  const auto driver = SampleDriver();
  ASSERT_TRUE(after->CreateDriver(driver));
  // One driver from before the migration and one from after it.
  EXPECT_EQ(Sql(pg, "SELECT count(*) FROM " + old.name() + ".drivers"), "2");
  // The insert is logged exactly once; filtering by its id keeps the older driver out of the
  // count.
  EXPECT_EQ(
      Sql(pg, "SELECT count(*) FROM " + old.name() + ".drivers_changes WHERE driver_id = '" + driver.User.ID + "'"),
      "1");
}

TEST(Migrations, RefuseASchemaNameThatIsNoPlainIdentifier) {
  KINDREL_REQUIRE_POSTGRES();
  // The inner quotes are for the shell, which removes them and passes x;DROP as one argument.
  // Without them the semicolon would end the command and the script would see only x.
  const auto [status, text] = Migrate(kindrel::testing::TestPostgres(), "\"x;DROP\"");
  EXPECT_EQ(status, 2);
  EXPECT_NE(text.find("must be a lower-case SQL identifier"), std::string::npos) << text;
}

}  // namespace
}  // namespace kindrel::storage::testing
