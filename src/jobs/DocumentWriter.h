// CDocumentWriter: writes the values of one outgoing document of a proof job through the DOM,
// with the checks every such value gets.
//
// - A text that holds characters XML cannot carry is written with U+FFFD in their place; the
//   first such text of a document logs one Warning line naming where it went, later ones
//   nothing.
// - A double that is not finite (NaN, infinity) is refused: Error line "Invalid " + the
//   field's name, CException 1001 with the same text as parameter 0. Nothing is written.
// - GUIDs are written in registry form, booleans as "true" / "false", numbers in decimal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Guid.h"
#include "platform/Xml.h"

class CDocumentWriter {
  public:
    CDocumentWriter() = default;
    CDocumentWriter(const CDocumentWriter&) = delete;
    CDocumentWriter& operator=(const CDocumentWriter&) = delete;

    void Text(plat::XmlElement& io_element, std::u16string_view in_sName,
              std::u16string_view in_sValue);
    void ElementText(plat::XmlElement& io_element, std::u16string_view in_sValue);
    void Guid(plat::XmlElement& io_element, std::u16string_view in_sName,
              const plat::GUID& in_value);
    void Bool(plat::XmlElement& io_element, std::u16string_view in_sName, bool in_bValue);
    void Number(plat::XmlElement& io_element, std::u16string_view in_sName, uint32_t in_nValue);
    // in_sField names the value in the refusal ("ProofSettings.ScaleFactorWidth").
    void Double(plat::XmlElement& io_element, std::u16string_view in_sName, double in_dValue,
                std::u16string_view in_sField);

    // Refuses a double that is not finite, as Double does.
    static void CheckFinite(double in_dValue, std::u16string_view in_sField);

    // True once a text had characters replaced.
    bool ReplacedCharacters() const { return m_bReplaced; }

  private:
    // Notes (and logs once) a text XML cannot carry as it is.
    void CheckCarried(std::u16string_view in_sValue, const plat::XmlElement& in_element,
                      std::u16string_view in_sName);

    bool m_bReplaced = false;
};
