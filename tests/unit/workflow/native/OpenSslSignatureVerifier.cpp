#define OPENSSL_SUPPRESS_DEPRECATED  // the raw-coordinate EC_KEY calls mirror what CNG is given

#include "OpenSslSignatureVerifier.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <memory>

namespace kelto::fakes {

bool OpenSslSignatureVerifier::VerifyMessage(std::string_view Message, std::string_view Signature) {
  const auto key = ParseP256PublicKey(publicKeyDer_);
  const auto signature = ParseP256Signature(Signature);
  if (!key || !signature) return false;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(Message.data()), Message.size(), digest);

  std::unique_ptr<EC_KEY, decltype(&EC_KEY_free)> ecKey(EC_KEY_new_by_curve_name(NID_X9_62_prime256v1), EC_KEY_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> x(BN_bin2bn(key->data(), 32, nullptr), BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> y(BN_bin2bn(key->data() + 32, 32, nullptr), BN_free);
  if (!ecKey || !x || !y || EC_KEY_set_public_key_affine_coordinates(ecKey.get(), x.get(), y.get()) != 1) return false;

  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
  BIGNUM* r = BN_bin2bn(signature->data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature->data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  return ECDSA_do_verify(digest, sizeof digest, sig.get(), ecKey.get()) == 1;
}

}  // namespace kelto::fakes
