#pragma once
// The texts that name Sifterra's maker and its pages, kept only encoded (see cc.h) and decoded
// each time one is used. Make a new one with EncodeText; never keep its plain form here.

namespace sifterra {

inline constexpr char StoredProductName[] = "nVM1G+N/f1E=";
// A web address; the About window shows it from its eighth character on.
inline constexpr char StoredHomeAddress[] = "g8IOf8Yti/zsgo2O2Zb/4SwMl+Kaf+TMim==";
inline constexpr char StoredInfoLine1[] = "I1MD28Yh21MW2SkD4oBMf/mhGVz/28Yh4owUj+IBf+TF4VKO2ZY=";
inline constexpr char StoredInfoLine2[] = "qoKU2SkPlSkOg+nhnVM1G+N/f1Ehf8bHg1NAGp==";
// Shown decoded in the donation hint; the contact address carries it still encoded.
inline constexpr char StoredDonationName[] = "nVM1G+N/f1E=";
inline constexpr char StoredHomePageAddress[] = "g8IOf8Yti/zsgo2O2Zb/4SwMl+Kaf+TMiVyH0onH";
inline constexpr char StoredDonationPageAddress[] = "g8IOf8Yti/zsgo2O2Zb/4SwMl+Kaf+TMiVIH01KO2SJ=";
inline constexpr char StoredContactPageAddress[] = "g8IOf8Yti/zsgo2O2Zb/4SwMl+Kaf+TMiVuH0vIy479H";
// The two pieces of the contact address's query, each followed by its value.
inline constexpr char StoredFirstQueryPrefix[] = "4ZkmR9==";
inline constexpr char StoredSecondQueryPrefix[] = "gow10sO=";
// The first field of the machine text.
inline constexpr char StoredMachineTextPrefix[] = "nVM1G+N/f1E=";

}  // namespace sifterra
