/*
 * Holds a complete simulator configuration as XML text inside the program and turns it into a
 * SimConfig on request. BuiltInLabText hands out the text and BuiltInLab runs that same text
 * through ParseConfigText, so the printed lab and the parsed lab cannot drift apart. The entries
 * cover both protocols, sizes in inches and in millimetres, and a section that is present but
 * empty (the Halftone proofer's ICCProfiles) beside one that is absent (the phantom's). The
 * functions share no changing state and can be called in any order.
 */
#include "BuiltInLab.h"

namespace sim {

// The view points into a string literal, which lives as long as the program, so callers may keep
// it without copying the text. Its length is found by searching for the terminating null, so the
// text must not contain a null character.
std::string_view BuiltInLabText() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- The simulator's built-in lab. -->
<Simulator log="false">
  <Controller name="Sim Lab 17" mac="02-00-5E-10-00-01" address="127.0.0.1" csdPort="30202" seq="1">
    <Proofer name="Contone" protocol="17" dfePort="30208" uiPort="30209" family="Tollmere" product="Tollmere 24">
      <MediaConfigurations>
        <MediaConfiguration guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E01}" friendlyName="Gloss 250 / Proof Inks"
            ink="Proof Inks" media="Gloss 250" screening="Contone" isCalibrated="true" isCertified="true"
            resWidth="720" resHeight="720" resUnits="dpi" resFastScanIsWidth="true"/>
        <MediaConfiguration guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E02}" friendlyName="Matte 180 / Proof Inks"
            ink="Proof Inks" media="Matte 180" screening="Contone" isCalibrated="false" isCertified="false"
            resWidth="1440" resHeight="720" resUnits="dpi" resFastScanIsWidth="false"/>
      </MediaConfigurations>
      <ICCProfiles>
        <ICCProfile profileId="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E11}" description="Gloss 250 output"
            mediaName="Gloss 250 / Proof Inks" mediaConfigurationGuid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E01}"
            usageComment="Certified proofs" profileClass="output"/>
        <ICCProfile profileId="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E12}" description="Press reference"
            mediaName="n/a" profileClass="input"/>
      </ICCProfiles>
      <Layouts defaultLayout="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E21}">
        <Layout guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E21}" name="A3 single" cellWidth="11.69" cellHeight="16.54"
            cellUnits="in" allowTiling="false" allowOffset="true" allowImpositions="false" isCertifiable="true"
            requiresProfileInfo="true"/>
        <Layout guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E22}" name="A4 two-up" cellWidth="210" cellHeight="297"
            cellUnits="mm" allowTiling="true" allowOffset="true" allowImpositions="true" isCertifiable="false"
            requiresProfileInfo="false"/>
      </Layouts>
      <Proof guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E31}" status="printing" progress="40"/>
    </Proofer>
    <Proofer name="Halftone" protocol="17" dfePort="30210" uiPort="30211" family="Corvane" product="Corvane 8">
      <MediaConfigurations>
        <MediaConfiguration guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E41}" friendlyName="Offset 115 / 150 lpi"
            ink="Process CMYK" media="Offset 115" screening="150 lpi round dot" isCalibrated="true" isCertified="false"
            resWidth="2400" resHeight="2400" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
      <ICCProfiles/>
      <Layouts defaultLayout="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E51}">
        <Layout guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E51}" name="Full sheet" cellWidth="20" cellHeight="28"
            cellUnits="in" allowTiling="false" allowOffset="false" allowImpositions="true" isCertifiable="true"
            requiresProfileInfo="false"/>
      </Layouts>
    </Proofer>
    <Phantom name="Harbour Site/Remote Contone" family="Tollmere" product="Tollmere 24">
      <MediaConfigurations>
        <MediaConfiguration guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E61}" friendlyName="Remote Gloss"
            ink="Proof Inks" media="Gloss 250" screening="Contone" isCalibrated="true" isCertified="false"
            resWidth="720" resHeight="720" resUnits="dpi" resFastScanIsWidth="true"/>
      </MediaConfigurations>
      <Layouts defaultLayout="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E71}">
        <Layout guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E71}" name="Letter" cellWidth="8.5" cellHeight="11"
            cellUnits="in" allowTiling="false" allowOffset="true" allowImpositions="false" isCertifiable="true"
            requiresProfileInfo="false"/>
      </Layouts>
    </Phantom>
  </Controller>
  <Controller name="Sim Lab 16" mac="02-00-5E-10-00-02" address="127.0.0.2" csdPort="0" seq="1" table="false">
    <Proofer protocol="16" dfePort="30208" uiPort="30209">
      <MediaConfigurations>
        <MediaConfiguration media="Gloss 250" ink="Proof Inks" screening="Contone" resWidth="720" resHeight="720"
            dcpType="Certified"/>
        <MediaConfiguration media="Newsprint" ink="Proof Inks" screening="Contone" resWidth="360" resHeight="360"
            dcpType="Baseline"/>
      </MediaConfigurations>
      <ICCProfiles>
        <ICCProfile profileId="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E81}" description="Gloss 250 output"
            mediaName="Gloss 250" profileClass="output"/>
      </ICCProfiles>
      <Layouts defaultLayout="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E91}">
        <Layout guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4E91}" name="Tabloid" cellWidth="11" cellHeight="17"
            cellUnits="in" allowTiling="true"/>
      </Layouts>
      <ScreenTiles set="cluster" depth="8" size="16"/>
      <ColorTable link="gcr" gcr="0.5" guid="{5B0A7C11-2E4D-4C8A-9F10-3A1B2C3D4EA1}"/>
    </Proofer>
  </Controller>
</Simulator>
)";
}

// Parses the text anew on each call and returns the result by value. A mistake in the text does
// not stop the build; it shows only when this runs, as whatever ParseConfigText raises.
SimConfig BuiltInLab() {
    return ParseConfigText(BuiltInLabText());
}

}  // namespace sim
