/*
 * Checks what the storage does with passengers and drivers when they are stored, replaced,
 * refused, raced for and read back, using its own calls, plain SQL on the same tables and the log
 * lines written. Most tests run once per table layout on a schema that other tests share, so
 * checks look rows up by ID instead of counting the table. Where a setup call comes before the one
 * under test, the log is cleared or a new capture begun in between. Rows that the storage would
 * not write itself are made by SQL in a scratch schema with text columns.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "storage/postgresql/messages.hpp"
#include "storage_fixture.hpp"

namespace kindrel::storage::testing {
namespace {

using postgresql::kCreateDriverTexts;
using postgresql::kCreatePassengerTexts;
using postgresql::kUpdateDriverTexts;
using postgresql::kUpdatePassengerTexts;

const std::string kNoRowsText(kNoRows);

class Users : public LayoutTest {};

TEST_P(Users, PassengerIsStoredReplacedAndReadBackWithoutGender) {
  internal::Passenger p = SamplePassenger();
  ASSERT_TRUE(storage_->CreatePassenger(p));
  auto read = storage_->GetPassenger(p.User.ID);
  ASSERT_TRUE(read) << read.error().message();
  internal::User expected = p.User;
  expected.Gender = "";
  EXPECT_EQ(read->User, expected);
  EXPECT_EQ(read->Preferences, p.Preferences);

  // Published again: the stored row is replaced, and the repeated key is not a failure worth a log line.
  p.User.FirstName = "Zoë";
  p.User.LastName = "Bernard";
  p.User.VerifiedIdentity = false;
  p.Preferences = {};
  logs_->Clear();
  ASSERT_TRUE(storage_->CreatePassenger(p));
  EXPECT_TRUE(logs_->Lines().empty());
  read = storage_->GetPassenger(p.User.ID);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->User.FirstName, "Zoë");
  EXPECT_EQ(read->User.LastName, "Bernard");
  EXPECT_FALSE(read->User.VerifiedIdentity);
  EXPECT_EQ(read->Preferences, internal::Preferences{});
  // Default preferences are stored as an empty object, not as a list of false values; GetPassenger
  // alone could not tell the two apart.
  EXPECT_EQ(Sql(pg_, "SELECT preferences::text FROM " + schema_ + ".passengers WHERE passenger_id::text = '" +
                         p.User.ID + "'"),
            "{}");
  EXPECT_EQ(Count("passengers", "passenger_id", p.User.ID), 1);
}

// An update that matches no row is still a success and inserts nothing, so callers cannot learn
// from its result whether the user exists.
TEST_P(Users, UpdateOfAnUnknownUserChangesNothing) {
  internal::Passenger p = SamplePassenger();
  EXPECT_TRUE(storage_->UpdatePassenger(p));
  internal::Driver d = SampleDriver();
  EXPECT_TRUE(storage_->UpdateDriver(d));
  EXPECT_EQ(Count("passengers", "passenger_id", p.User.ID), 0);
  EXPECT_EQ(Count("drivers", "driver_id", d.User.ID), 0);
}

TEST_P(Users, DriversKeepOnlyTheSlotsOfTheirTypeAndAnyNonZeroRadius) {
  internal::Driver regular = SampleDriver();
  // Only zero is refused, so a negative radius must come back unchanged.
  regular.Radius = -5;
  // Both slot lists are now filled while the type is "REGULAR": the punctual list must be dropped
  // on storing, without an error.
  regular.PunctualAvailabilities = {{1704067200, "9:00 AM", "10:00 AM"}};
  ASSERT_TRUE(storage_->CreateDriver(regular));
  auto read = storage_->GetDriver(regular.User.ID);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Radius, -5);
  EXPECT_EQ(read->User.Gender, "");
  EXPECT_EQ(read->User.Alias, regular.User.Alias);
  EXPECT_EQ(read->User.Operator, regular.User.Operator);
  EXPECT_EQ(read->Preferences, regular.Preferences);
  EXPECT_EQ(read->Car, regular.Car);
  EXPECT_EQ(read->AvailabilitiesType, "REGULAR");
  EXPECT_EQ(read->RegularAvailabilities, regular.RegularAvailabilities);
  EXPECT_TRUE(read->PunctualAvailabilities.empty());
  // Stops the test before the pointer is used. The positions and address are compared because the
  // pointers themselves lead to different objects.
  ASSERT_NE(read->Driver_departure_address, nullptr);
  EXPECT_EQ(read->Driver_departure_address->positions, regular.Driver_departure_address->positions);
  EXPECT_EQ(read->Driver_departure_address->Address(), "Place Bellecour, Lyon");

  // Without departure address, slots or car: stored as JSON null and empty objects, read back empty.
  internal::Driver bare = SampleDriver();
  // The sample's regular slots stay in place, but under this type only the punctual list counts,
  // and it is empty, so null is stored for the slots.
  bare.AvailabilitiesType = std::string(internal::kPunctual);
  bare.Driver_departure_address = nullptr;
  bare.Car = {};
  bare.Preferences = {};
  ASSERT_TRUE(storage_->CreateDriver(bare));
  // JSON null casts to the text "null", while an SQL NULL would turn the whole || expression into
  // NULL, so this also shows which of the two is stored.
  EXPECT_EQ(Sql(pg_, "SELECT availabilities::text || ' ' || driver_departure_route::text || ' ' || car::text FROM " +
                         schema_ + ".drivers WHERE driver_id::text = '" + bare.User.ID + "'"),
            "null null {}");
  read = storage_->GetDriver(bare.User.ID);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Driver_departure_address, nullptr);
  EXPECT_TRUE(read->PunctualAvailabilities.empty());
  EXPECT_TRUE(read->RegularAvailabilities.empty());
  EXPECT_EQ(read->Car, internal::Car{});

  // Published again as "PUNCTUAL": replaced, slots included.
  regular.AvailabilitiesType = std::string(internal::kPunctual);
  regular.Radius = 7;
  ASSERT_TRUE(storage_->CreateDriver(regular));
  read = storage_->GetDriver(regular.User.ID);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Radius, 7);
  // These are the slots set before the first create: the type alone picked the other list then,
  // and picks this one now.
  EXPECT_EQ(read->PunctualAvailabilities, regular.PunctualAvailabilities);
  EXPECT_TRUE(read->RegularAvailabilities.empty());
}

TEST_P(Users, MissingUsersAreNotFound) {
  const std::string id = kindrel::testing::NewUuid();
  auto p = storage_->GetPassenger(id);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), std::string(postgresql::kGetPassengerQueryFailed) + kNoRowsText);
  EXPECT_EQ(p.error().code(), ErrorCode::kNotFound);
  // The log line carries the message and the cause apart, while the returned text is the two
  // joined.
  EXPECT_EQ(logs_->ErrorOf(postgresql::kGetPassengerQueryFailed), kNoRowsText);
  auto d = storage_->GetDriver(id);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message(), std::string(postgresql::kGetDriverQueryFailed) + kNoRowsText);
  EXPECT_EQ(d.error().code(), ErrorCode::kNotFound);
  EXPECT_EQ(logs_->Messages(), (std::vector<std::string>{std::string(postgresql::kGetPassengerQueryFailed),
                                                         std::string(postgresql::kGetDriverQueryFailed)}));
}

// Every refusal: its exact error, its one log line (with the cause attached where there is one),
// and no row written.
struct Refusal {
  const char* name;
  // Applied to a fresh valid sample, so the refusal comes from this change alone.
  std::function<void(internal::Driver&)> change;
  std::string error;        // exact, or the start of it when `prefix`
  std::string log_message;  // as for CreateDriver; "Create" becomes "Update" for UpdateDriver
  bool prefix = false;
};

std::string ForUpdate(std::string text) {
  // "Create" is six characters long. The longer word is searched so that only the operation's name
  // changes; a text without it, such as "invalid UUID length: 3", comes back as it was.
  if (auto at = text.find("CreateDriver"); at != std::string::npos) text.replace(at, 6, "Update");
  return text;
}

// A fixture of its own, as the parameter is a pair of layout and refusal where LayoutTest takes
// only a layout. It holds no log capture: the test starts one per call.
class DriverRefusals : public ::testing::TestWithParam<std::tuple<Layout, Refusal>> {
 protected:
  void SetUp() override {
    KINDREL_REQUIRE_POSTGRES();
    pg_ = kindrel::testing::TestPostgres();
    schema_ = SharedSchema(pg_, std::get<0>(GetParam()));
    storage_ = OpenStorage(pg_, schema_);
    ASSERT_NE(storage_, nullptr);
  }
  kindrel::testing::PgSettings pg_;
  std::string schema_;
  std::shared_ptr<const postgresql::PostgresqlStorage> storage_;
};

TEST_P(DriverRefusals, CreateAndUpdateRefuseWithTheirOwnTexts) {
  const Refusal& r = std::get<1>(GetParam());
  for (bool create : {true, false}) {
    SCOPED_TRACE(create ? "CreateDriver" : "UpdateDriver");
    internal::Driver d = SampleDriver();
    r.change(d);
    LogCapture logs;
    auto result = create ? storage_->CreateDriver(d) : storage_->UpdateDriver(d);
    ASSERT_FALSE(result);
    const std::string error = create ? r.error : ForUpdate(r.error);
    if (r.prefix) {
      EXPECT_TRUE(result.error().message().starts_with(error)) << result.error().message();
      // The cause that follows is not compared word for word, but there must be one.
      EXPECT_GT(result.error().message().size(), error.size());
    } else {
      EXPECT_EQ(result.error().message(), error);
    }
    const std::string message = create ? r.log_message : ForUpdate(r.log_message);
    EXPECT_EQ(logs.Messages(), std::vector<std::string>{message});
    // Compares as text, so an ID like "abc" simply matches nothing; on the uuid layout a cast of
    // it to uuid would be an error.
    EXPECT_EQ(CountRows(pg_, schema_, "drivers", "driver_id", d.User.ID), 0);
  }
}

// The bad IDs each reach a different check: "abc" has the wrong length; "urn:uuix:" and a UUID
// make 9 + 36 = 45 characters, the length of the URN form, so the prefix is looked at; "g"
// replaces one digit, which keeps the length at 36. data() hands over a bare pointer, so the texts
// must be zero-terminated.
const Refusal kDriverRefusals[] = {
    {"ShortId", [](auto& d) { d.User.ID = "abc"; }, "invalid UUID length: 3", kCreateDriverTexts.invalid_id.data()},
    {"UrnPrefix", [](auto& d) { d.User.ID = "urn:uuix:" + kindrel::testing::NewUuid(); },
     "invalid urn prefix: \"urn:uuix:\"", kCreateDriverTexts.invalid_id.data()},
    {"BadDigit", [](auto& d) { d.User.ID = "g" + kindrel::testing::NewUuid().substr(1); }, "invalid UUID format",
     kCreateDriverTexts.invalid_id.data()},
    {"DepartureNotFinite",
     [](auto& d) { d.Driver_departure_address = internal::NewPoint(std::numeric_limits<double>::infinity(), 4, "x"); },
     kCreateDriverTexts.encoding_departure.data(), kCreateDriverTexts.encoding_departure.data(), true},
    {"EmptyOperator", [](auto& d) { d.User.Operator = ""; }, kCreateDriverTexts.empty_alias_or_operator.data(),
     kCreateDriverTexts.empty_alias_or_operator.data()},
    {"EmptyAlias", [](auto& d) { d.User.Alias = ""; }, kCreateDriverTexts.empty_alias_or_operator.data(),
     kCreateDriverTexts.empty_alias_or_operator.data()},
    {"LowerCaseType", [](auto& d) { d.AvailabilitiesType = "regular"; },
     kCreateDriverTexts.invalid_availabilities_type.data(), kCreateDriverTexts.invalid_availabilities_type.data()},
    {"RadiusZero", [](auto& d) { d.Radius = 0; }, kCreateDriverTexts.radius_undefined.data(),
     kCreateDriverTexts.radius_undefined.data()},
    // The checks run in order: the ID before everything, the departure before the alias.
    {"IdFirst",
     [](auto& d) {
       d.User.ID = "abc";
       d.User.Alias = "";
       d.Radius = 0;
     },
     "invalid UUID length: 3", kCreateDriverTexts.invalid_id.data()},
    {"DepartureBeforeAlias",
     [](auto& d) {
       d.User.Alias = "";
       // JSON has no form for NaN or infinity, so the encoding fails, and it does so before the
       // empty alias is looked at.
       d.Driver_departure_address = internal::NewPoint(std::nan(""), 4, "x");
     },
     kCreateDriverTexts.encoding_departure.data(), kCreateDriverTexts.encoding_departure.data(), true},
};

// Two layouts times ten refusals give 20 tests, each of which tries create and update.
INSTANTIATE_TEST_SUITE_P(Layouts, DriverRefusals,
                         ::testing::Combine(::testing::Values(Layout::kShipped, Layout::kVariant),
                                            ::testing::ValuesIn(kDriverRefusals)),
                         [](const auto& info) {
                           return LayoutName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

TEST_P(Users, PassengerRefusalsNameTheirOperation) {
  struct Case {
    std::function<void(internal::Passenger&)> change;
    // Empty when the returned message is the log message itself.
    std::string error;
    std::string_view create_log, update_log;
  };
  const Case cases[] = {
      {[](auto& p) { p.User.ID = "abc"; }, "invalid UUID length: 3", kCreatePassengerTexts.invalid_id,
       kUpdatePassengerTexts.invalid_id},
      {[](auto& p) { p.User.Alias = ""; }, "", kCreatePassengerTexts.empty_alias_or_operator,
       kUpdatePassengerTexts.empty_alias_or_operator},
      {[](auto& p) { p.User.Operator = ""; }, "", kCreatePassengerTexts.empty_alias_or_operator,
       kUpdatePassengerTexts.empty_alias_or_operator},
  };
  for (const auto& c : cases) {
    for (bool create : {true, false}) {
      internal::Passenger p = SamplePassenger();
      c.change(p);
      // The fixture's capture lives for the whole test, so lines of the pass before would be
      // counted again.
      logs_->Clear();
      auto r = create ? storage_->CreatePassenger(p) : storage_->UpdatePassenger(p);
      ASSERT_FALSE(r);
      const std::string_view log = create ? c.create_log : c.update_log;
      EXPECT_EQ(r.error().message(), c.error.empty() ? std::string(log) : c.error);
      EXPECT_EQ(logs_->Messages(), std::vector<std::string>{std::string(log)});
      EXPECT_EQ(Count("passengers", "passenger_id", p.User.ID), 0);
    }
  }
}

// A user is published by one operator: another operator's create of the same ID is refused and
// changes nothing, while its own operator still replaces it.
TEST_P(Users, ARecordOfAnotherOperatorIsKept) {
  // Puts passengers and drivers behind one signature, so the same steps run on both.
  struct Kind {
    const char* name;
    std::function<Result<void>(const std::string& id, const std::string& op, const std::string& alias)> create;
    std::string table, id_column;
    std::string_view refusal;
  } kinds[] = {
      {"passenger",
       [&](const std::string& id, const std::string& op, const std::string& alias) {
         internal::Passenger p = SamplePassenger();
         p.User.ID = id;
         p.User.Operator = op;
         p.User.Alias = alias;
         return storage_->CreatePassenger(p);
       },
       "passengers", "passenger_id", postgresql::kCreatePassengerIdTaken},
      {"driver",
       [&](const std::string& id, const std::string& op, const std::string& alias) {
         internal::Driver d = SampleDriver();
         d.User.ID = id;
         d.User.Operator = op;
         d.User.Alias = alias;
         return storage_->CreateDriver(d);
       },
       "drivers", "driver_id", postgresql::kCreateDriverIdTaken},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const std::string id = kindrel::testing::NewUuid();
    // Reads the row itself, so a refused create that had changed it would show here.
    auto stored = [&] {
      return Sql(pg_, "SELECT operator || ' ' || alias FROM " + schema_ + "." + k.table + " WHERE " + k.id_column +
                          "::text = '" + id + "'");
    };
    ASSERT_TRUE(k.create(id, "owner.example", "first"));
    logs_->Clear();
    auto taken = k.create(id, "other.example", "taken");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().code(), ErrorCode::kAlreadyExists);
    EXPECT_EQ(taken.error().message(), k.refusal);
    EXPECT_EQ(logs_->Messages(), std::vector<std::string>{std::string(k.refusal)});
    EXPECT_EQ(stored(), "owner.example first");
    ASSERT_TRUE(k.create(id, "owner.example", "second"));
    EXPECT_EQ(stored(), "owner.example second");
  }
}

// Operators racing for a new ID: one of them gets it, every other create is refused, and the row
// holds only the winner's values.
TEST_P(Users, OperatorsRacingForANewIdLeaveItWithOne) {
  const std::string id = kindrel::testing::NewUuid();
  constexpr int kWriters = 8;
  // Sized before the threads start: each writes only its own element, so no lock is needed, and
  // the vector must not grow meanwhile.
  std::vector<Result<void>> results(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      internal::Driver d = SampleDriver();
      d.User.ID = id;
      // Even writers use operator-0.example and odd ones operator-1.example, four each.
      d.User.Operator = "operator-" + std::to_string(i % 2) + ".example";
      // The alias repeats the operator, so a row mixed from two creates would show two different
      // words.
      d.User.Alias = d.User.Operator;
      results[i] = storage_->CreateDriver(d);
    });
  }
  for (auto& w : writers) w.join();
  const std::string row =
      Sql(pg_, "SELECT operator || ' ' || alias FROM " + schema_ + ".drivers WHERE driver_id::text = '" + id + "'");
  const std::string winner = row.substr(0, row.find(' '));
  EXPECT_EQ(row, winner + " " + winner);
  for (int i = 0; i < kWriters; ++i) {
    // Success goes by operator, not by thread: if operator-0.example wins, writers 0, 2, 4 and 6
    // all succeed, the later ones by replacing their own operator's row, and 1, 3, 5 and 7 are
    // refused.
    const bool same = "operator-" + std::to_string(i % 2) + ".example" == winner;
    EXPECT_EQ(results[i].has_value(), same) << i;
    if (!same) {
      EXPECT_EQ(results[i].error().code(), ErrorCode::kAlreadyExists) << i;
    }
  }
}

TEST_P(Users, EveryAcceptedIdFormIsStoredAsGiven) {
  using Form = std::function<std::string(std::string)>;
  std::vector<Form> forms{
      [](std::string id) {
        // The cast matters because std::toupper is undefined for negative char values. The ID is a
        // copy, so the caller's stays as it was.
        for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return id;
      },
      [](std::string id) { return "{" + id + "}"; },
      [](std::string id) {
        std::erase(id, '-');
        return id;
      },
  };
  if (GetParam() == Layout::kShipped) {
    // A text column keeps any accepted form; the uuid type refuses these two.
    forms.push_back([](std::string id) { return "URN:uuid:" + id; });
    forms.push_back([](std::string id) { return "(" + id + ")"; });
  }
  for (const Form& form : forms) {
    internal::Passenger p = SamplePassenger();
    const std::string canonical = p.User.ID;
    // The same form is used to store and to read, as a text column finds only the exact text.
    // `canonical` keeps the lower-case hyphenated form, which is what a uuid column returns
    // whichever form it was given.
    p.User.ID = form(canonical);
    SCOPED_TRACE(p.User.ID);
    ASSERT_TRUE(storage_->CreatePassenger(p));
    auto read = storage_->GetPassenger(p.User.ID);
    ASSERT_TRUE(read) << read.error().message();
    // The uuid type gives its canonical text back.
    EXPECT_EQ(read->User.ID, GetParam() == Layout::kShipped ? p.User.ID : canonical);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Users, ::testing::Values(Layout::kShipped, Layout::kVariant), LayoutParamName);

// Rows written by something else than the storage, in a schema of the test's own.
TEST(UsersBrokenRows, EachUndecodableColumnIsReportedByGetDriver) {
  KINDREL_REQUIRE_POSTGRES();
  const auto pg = kindrel::testing::TestPostgres();
  struct Case {
    std::string set;
    std::string_view message;
    // True when a cause follows the message in the returned error; an unknown type has none to
    // add.
    bool wrapped;
  };
  // The sample driver is "REGULAR", so a bad slot value alone reaches the regular decoder; the
  // punctual one needs the type changed in the same UPDATE.
  const Case cases[] = {
      {"preferences = '{\"smoking\":\"yes\"}'", postgresql::kGetDriverPreferences, true},
      {"car = '[1,2]'", postgresql::kGetDriverCar, true},
      {"car = 'not json'", postgresql::kGetDriverCar, true},
      {"driver_departure_route = '{\"type\":\"Feature\",\"geometry\":5}'", postgresql::kGetDriverDeparture, true},
      {"availabilities = '{\"dayOfWeek\":\"MON\"}'", postgresql::kGetDriverRegular, true},
      {"availabilities_type = 'PUNCTUAL', availabilities = '[{\"date\":\"soon\"}]'", postgresql::kGetDriverPunctual,
       true},
      {"availabilities_type = 'WEEKLY'", postgresql::kGetDriverInvalidType, false},
      // Decoded in order: preferences before car before departure.
      {"car = 'x', preferences = 'y', driver_departure_route = 'z'", postgresql::kGetDriverPreferences, true},
  };
  // A json column would refuse text such as 'not json' in the UPDATE, so the text columns are
  // needed. Declared before the storage, the schema is dropped after this test's storage pointer
  // is gone.
  ScratchSchema scratch(pg, Layout::kLoose);
  auto storage = OpenStorage(pg, scratch.name());
  ASSERT_NE(storage, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    internal::Driver d = SampleDriver();
    ASSERT_TRUE(storage->CreateDriver(d));
    // The row is first written whole by the storage, so only the columns set here are bad.
    Sql(pg, "UPDATE " + scratch.name() + ".drivers SET " + c.set + " WHERE driver_id = '" + d.User.ID + "'");
    LogCapture logs;
    auto read = storage->GetDriver(d.User.ID);
    ASSERT_FALSE(read);
    EXPECT_EQ(logs.Messages(), std::vector<std::string>{std::string(c.message)});
    if (c.wrapped) {
      ASSERT_TRUE(logs.ErrorOf(c.message).has_value());
      EXPECT_EQ(read.error().message(), std::string(c.message) + *logs.ErrorOf(c.message));
    } else {
      EXPECT_EQ(read.error().message(), c.message);
    }
  }
}

}  // namespace
}  // namespace kindrel::storage::testing
