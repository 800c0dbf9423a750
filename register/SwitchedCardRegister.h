#pragma once

#include "CardRegister.h"

namespace velmora {

// The register in use, one of two chosen at run time: the station's own or the training
// register. Whoever holds this one follows the choice without knowing of it; a reservation is
// finished in the register that made it, since the choice changes only between two events.
class SwitchedCardRegister final : public CardRegister {
  public:
    explicit SwitchedCardRegister(CardRegister& inUse) : inUse_(&inUse) {}

    void Use(CardRegister& cardRegister) { inUse_ = &cardRegister; }
    CardRegister& InUse() const { return *inUse_; }

    std::variant<Reservation, CodeHolder> Reserve(const IssuedCode& code, std::uint8_t cardFlag,
                                                  bool repeatApproved) override {
        return inUse_->Reserve(code, cardFlag, repeatApproved);
    }
    std::optional<CodeHolder> HolderOf(const IssuedCode& code) override {
        return inUse_->HolderOf(code);
    }
    Reservation ReserveCarried(const IssuedCode& code, std::uint8_t cardFlag) override {
        return inUse_->ReserveCarried(code, cardFlag);
    }
    void RecordIssued(const Reservation& reservation) override {
        inUse_->RecordIssued(reservation);
    }
    void RecordFailed(const Reservation& reservation, int step,
                      const QString& resultText) override {
        inUse_->RecordFailed(reservation, step, resultText);
    }
    void RecordUnverified(const Reservation& reservation, int step,
                          const QString& resultText) override {
        inUse_->RecordUnverified(reservation, step, resultText);
    }
    std::vector<RegisterRow> Rows(const RegisterFilter& filter) override {
        return inUse_->Rows(filter);
    }
    // The window names the chip here, not in the register in use: left unpassed, every row
    // would record none.
    void SetBlankChip(const QString& chip) override { inUse_->SetBlankChip(chip); }

  private:
    CardRegister* inUse_;
};

}  // namespace velmora
