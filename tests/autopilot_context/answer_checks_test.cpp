/*
 * Checks two tests applied to generated answers: whether the prose is in the requested language,
 * and whether a finalised payload still has the structure of the one sent. The language check
 * gives no finding when the prose fits or cannot be judged, and otherwise a sentence naming both
 * languages. Its inputs are built by `batch`, which places the prose under test in the answer. The
 * structure tests each start from a fresh copy of one payload and alter it.
 */
#include "autopilot/prompts/answer_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvek::autopilot {
namespace {

const char* kEnglish =
    "The service keeps a queue of incoming orders and processes them in the order they arrive. Each worker takes "
    "the next order, checks the stock and reserves the items before it confirms the payment with the bank.";
const char* kGerman =
    "Der Dienst hält eine Warteschlange eingehender Bestellungen und bearbeitet sie in der Reihenfolge ihres "
    "Eingangs. Jeder Mitarbeiter nimmt die nächste Bestellung, prüft den Lagerbestand und reserviert die Artikel.";
const char* kRussian =
    "Сервис хранит очередь входящих заказов и обрабатывает их в порядке поступления. Каждый исполнитель берёт "
    "следующий заказ, проверяет наличие товара на складе и резервирует позиции перед подтверждением оплаты.";
// Latin product names inside Russian prose must not turn the verdict to English.
const char* kRussianWithTerms =
    "Для этого я использую Kafka и Kubernetes: сервис хранит очередь входящих заказов и обрабатывает их в порядке "
    "поступления, а каждый исполнитель берёт следующий заказ, проверяет наличие товара и резервирует позиции.";
const char* kJapanese =
    "このサービスは受信した注文のキューを保持し、到着した順番に処理します。各ワーカーは次の注文を取り出し、在庫を確認して"
    "から商品を予約し、銀行で支払いを確認します。";
const char* kChinese =
    "该服务维护一个传入订单的队列，并按照到达的顺序进行处理。每个工作人员取出下一个订单，检查库存，然后在向银行确认付款之前预留商品。";

// Summary and task title stay empty so that the answer and note title decide the result. The
// English question is there in each case, so the German and Russian cases would suffer if it were
// judged.
records::ModelCaptureBatch batch(std::string answer, std::string title = "Title") {
  records::ModelCaptureBatch b;
  b.note_title = std::move(title);
  b.summary = "";
  records::CaptureTask task;
  task.id = "1";
  task.title = "";
  task.question = "This question is never judged, whatever language it is written in, long or short.";
  task.answer = std::move(answer);
  b.tasks.push_back(task);
  return b;
}

TEST(AnswerLanguage, FindingsAcrossScripts) {
  struct Case {
    const char* tag;
    const char* prose;
    std::optional<std::string> finding;
  };
  // Region subtags are ignored with either separator: "de-AT" is judged as German and "zh_CN" as
  // Chinese. A finding names the detected language first, then the requested one with its
  // two-letter code.
  const Case cases[] = {
      {"en", kEnglish, std::nullopt},
      {"de", kGerman, std::nullopt},
      {"de-AT", kGerman, std::nullopt},
      {"de", kEnglish, "generated prose is English but the authoritative output language is German (ISO 639-1 code: de)"},
      {"ru", kRussian, std::nullopt},
      {"ru", kEnglish, "generated prose is English but the authoritative output language is Russian (ISO 639-1 code: ru)"},
      {"en", kRussian, "generated prose is Russian but the authoritative output language is English (ISO 639-1 code: en)"},
      {"ru", kRussianWithTerms, std::nullopt},
      {"ja", kJapanese, std::nullopt},
      {"ja", kEnglish, "generated prose is English but the authoritative output language is Japanese (ISO 639-1 code: ja)"},
      {"zh_CN", kChinese, std::nullopt},
      {"en", kChinese, "generated prose is Chinese but the authoritative output language is English (ISO 639-1 code: en)"},
      // Tags that name no two-letter language are never judged.
      {"deu", kEnglish, std::nullopt},
      {"auto", kEnglish, std::nullopt},
      {"xx", kEnglish, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check_answer_language(c.tag, batch(c.prose)), c.finding) << c.tag << " " << c.prose;
}

TEST(AnswerLanguage, TooFewLettersAreNotJudged) {
  // The same English sentence for a German answer: 39 letters pass unjudged, 40 are judged.
  const std::string letters39 = "Thanks, the order was shipped today and it arriv";
  const std::string letters40 = letters39 + "e";
  // The title is passed empty because the default "Title" could add five letters and blur the
  // limit.
  EXPECT_EQ(check_answer_language("de", batch(letters39, "")), std::nullopt);
  EXPECT_NE(check_answer_language("de", batch(letters40, "")), std::nullopt);
}

TEST(AnswerLanguage, CodeIsNotJudged) {
  // The fenced block holds far more English than there is German around it, so counting it would
  // tip the verdict. The German outside has 71 letters, above the limit of 40, so the pass does
  // not come from too little text.
  const std::string prose = std::string("Die Lösung ist kurz: sortieren und dann zählen, danach ist alles gut.\n```python\n") +
                            kEnglish + "\n" + kEnglish + "\n```\nFertig und erledigt.";
  EXPECT_EQ(check_answer_language("de", batch(prose, "Kurze Antwort")), std::nullopt);
}

// These codes have three letters, unlike the tags above. A language may have several scripts:
// Serbian gives two, and for Japanese the test looks for Han anywhere in the list, so the order
// does not matter. An unknown code gives an empty list.
TEST(AnswerLanguage, ScriptsOfLanguages) {
  EXPECT_EQ(scripts_of_language("rus"), (std::vector<UScriptCode>{USCRIPT_CYRILLIC}));
  EXPECT_EQ(scripts_of_language("eng"), (std::vector<UScriptCode>{USCRIPT_LATIN}));
  const auto serbian = scripts_of_language("srp");
  EXPECT_EQ(serbian.size(), 2u);
  const auto japanese = scripts_of_language("jpn");
  EXPECT_NE(std::find(japanese.begin(), japanese.end(), USCRIPT_HAN), japanese.end());
  EXPECT_TRUE(scripts_of_language("zzz").empty());
}

TEST(FinalisedStructure, Matches) {
  using records::CaptureTaskKind;
  // The second task is sent with an empty answer, so the payload covers both an answer that must
  // survive and one that may stay empty.
  records::HumanizerCapturePayload sent{"Title", "Sum", {{"1", CaptureTaskKind::code, "T1", "A1"}, {"2", CaptureTaskKind::quiz, "T2", ""}}};
  auto ok = sent;
  // An emptied summary is accepted, unlike a blank note title or task title.
  ok.summary = "";
  ok.tasks[1].answer = "";
  EXPECT_TRUE(finalised_structure_matches(sent, ok));
  auto swapped = sent;
  // Both tasks are still present, so this fails on their order alone: tasks are matched by
  // position.
  std::swap(swapped.tasks[0], swapped.tasks[1]);
  EXPECT_FALSE(finalised_structure_matches(sent, swapped));
  auto blank_title = sent;
  blank_title.tasks[0].title = " \n";
  EXPECT_FALSE(finalised_structure_matches(sent, blank_title));
  auto lost_answer = sent;
  // The first task was sent with "A1", and blanks do not count as an answer, so this is a loss.
  // The empty answer of the second task passes above because it was empty when sent.
  lost_answer.tasks[0].answer = "  ";
  EXPECT_FALSE(finalised_structure_matches(sent, lost_answer));
  auto other_kind = sent;
  other_kind.tasks[0].kind = CaptureTaskKind::math;
  EXPECT_FALSE(finalised_structure_matches(sent, other_kind));
  auto no_note = sent;
  no_note.note_title = "\t";
  EXPECT_FALSE(finalised_structure_matches(sent, no_note));
  auto fewer = sent;
  fewer.tasks.pop_back();
  EXPECT_FALSE(finalised_structure_matches(sent, fewer));
}

}  // namespace
}  // namespace tolvek::autopilot
