import Foundation

// Set to false to sign in against the real API.
let kUseMockAuth = true
