import SwiftUI

struct RootView: View {
    @EnvironmentObject private var authStore: AuthStore

    var body: some View {
        Group {
            if !authStore.isRestored {
                SplashScreen()
            } else {
                switch authStore.phase {
                case .loggedOut:
                    LoginScreen()
                case .needsEmailVerification:
                    VerifyEmailScreen()
                case .needsOnboarding:
                    OnboardingScreen()
                case .ready:
                    AppHomeScreen()
                }
            }
        }
        .animation(.default, value: authStore.phase)
    }
}

struct SplashScreen: View {
    var body: some View {
        VStack(spacing: 16) {
            ProgressView()
            Text("Loading...")
                .foregroundStyle(.secondary)
        }
    }
}

struct LoginScreen: View {
    @EnvironmentObject private var authStore: AuthStore
    @State private var email = "demo@example.com"
    // Starts empty: the mock sign-in takes any password, so none is written into the app.
    @State private var password = ""
    @State private var isSigningIn = false

    var body: some View {
        VStack(spacing: 20) {
            Text("Welcome Back")
                .font(.largeTitle.bold())

            VStack(spacing: 12) {
                TextField("Email", text: $email)
                    .textContentType(.emailAddress)
                    .keyboardType(.emailAddress)
                    .textInputAutocapitalization(.never)
                    .autocorrectionDisabled()
                    .textFieldStyle(.roundedBorder)
                SecureField("Password", text: $password)
                    .textContentType(.password)
                    .textFieldStyle(.roundedBorder)
            }

            if let message = authStore.errorMessage {
                Text(message)
                    .font(.footnote)
                    .foregroundStyle(.red)
                    .multilineTextAlignment(.center)
            }

            Button {
                Task {
                    isSigningIn = true
                    await authStore.login(email: email, password: password)
                    isSigningIn = false
                }
            } label: {
                if isSigningIn {
                    ProgressView()
                        .frame(maxWidth: .infinity)
                } else {
                    Text("Sign In")
                        .frame(maxWidth: .infinity)
                }
            }
            .buttonStyle(.borderedProminent)
            .disabled(isSigningIn || email.isEmpty || password.isEmpty)
        }
        .padding(24)
    }
}

struct VerifyEmailScreen: View {
    @EnvironmentObject private var authStore: AuthStore

    var body: some View {
        VStack(spacing: 20) {
            Image(systemName: "envelope.badge")
                .font(.system(size: 48))
                .foregroundStyle(.tint)
            Text("Verify your e-mail")
                .font(.title2.bold())
            Text("We sent a link to \(authStore.user?.email ?? "your address"). Open it, then come back here.")
                .multilineTextAlignment(.center)
                .foregroundStyle(.secondary)

            Button("I've Verified") {
                Task { await authStore.refreshUser() }
            }
            .buttonStyle(.borderedProminent)

            Button("Sign Out") {
                authStore.logout()
            }

            #if DEBUG
            Button("Simulate Verification (Dev)") {
                authStore.user?.isEmailVerified = true
            }
            .font(.footnote)
            #endif
        }
        .padding(24)
    }
}

struct OnboardingScreen: View {
    @EnvironmentObject private var authStore: AuthStore

    var body: some View {
        VStack(spacing: 20) {
            Text("Let's get started")
                .font(.largeTitle.bold())
            Text("Set up your account in a few steps. You can change everything later.")
                .multilineTextAlignment(.center)
                .foregroundStyle(.secondary)

            Button("Complete Setup") {
                authStore.completeOnboarding()
            }
            .buttonStyle(.borderedProminent)
        }
        .padding(24)
    }
}

struct AppHomeScreen: View {
    @EnvironmentObject private var authStore: AuthStore

    var body: some View {
        NavigationStack {
            ProductListView()
                .navigationTitle("Home")
                .toolbar {
                    ToolbarItem(placement: .topBarTrailing) {
                        Button("Logout") {
                            authStore.logout()
                        }
                    }
                }
        }
    }
}
