/*
 * Writes attribute and element values into an XML document after checking them. Texts go through
 * CheckCarried, which reports but never refuses, while doubles go through CheckFinite, which
 * throws before the element is touched. The one state is m_bReplaced, so a writer object belongs
 * to a single document.
 */
#include "jobs/DocumentWriter.h"

#include <cmath>

#include "frame/Exception.h"
#include "frame/Logging.h"

void CDocumentWriter::CheckCarried(std::u16string_view in_sValue,
                                   const plat::XmlElement& in_element,
                                   std::u16string_view in_sName) {
    // Once a text has been reported, later ones are not examined. The warning gives the place as
    // element and attribute, such as Proof/@name, or the element alone for element text.
    if (m_bReplaced || plat::XmlCarriesText(in_sValue))
        return;
    m_bReplaced = true;
    LOG_WARNING(u"Characters that XML cannot carry were written as U+FFFD, first in ",
                in_element.Name(), in_sName.empty() ? u"" : u"/@", in_sName);
}

void CDocumentWriter::Text(plat::XmlElement& io_element, std::u16string_view in_sName,
                           std::u16string_view in_sValue) {
    CheckCarried(in_sValue, io_element, in_sName);
    io_element.SetAttribute(in_sName, in_sValue);
}

void CDocumentWriter::ElementText(plat::XmlElement& io_element, std::u16string_view in_sValue) {
    CheckCarried(in_sValue, io_element, {});
    io_element.SetText(in_sValue);
}

void CDocumentWriter::Guid(plat::XmlElement& io_element, std::u16string_view in_sName,
                           const plat::GUID& in_value) {
    io_element.SetAttribute(in_sName, plat::GuidToString(in_value));
}

void CDocumentWriter::Bool(plat::XmlElement& io_element, std::u16string_view in_sName,
                           bool in_bValue) {
    io_element.SetAttribute(in_sName, in_bValue);
}

void CDocumentWriter::Number(plat::XmlElement& io_element, std::u16string_view in_sName,
                             uint32_t in_nValue) {
    io_element.SetAttribute(in_sName, in_nValue);
}

void CDocumentWriter::CheckFinite(double in_dValue, std::u16string_view in_sField) {
    if (std::isfinite(in_dValue))
        return;
    // The same text goes to the log and into the exception, for example "Invalid
    // ProofSettings.ScaleFactorWidth".
    const std::u16string sText = u"Invalid " + std::u16string(in_sField);
    LOG_ERROR(sText);
    throw TAVRIN_EXCEPTION(ERR_INVALID_ARGUMENT).SetParam(0, sText);
}

void CDocumentWriter::Double(plat::XmlElement& io_element, std::u16string_view in_sName,
                             double in_dValue, std::u16string_view in_sField) {
    CheckFinite(in_dValue, in_sField);
    io_element.SetAttribute(in_sName, in_dValue);
}
