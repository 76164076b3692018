#!/usr/bin/perl
# sign_tuk and verify_tuk with Module::Signature and a throwaway GnuPG key.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use File::Copy ();
use File::Temp ();
use TukTest qw(scratch_dir);
use TukDistFixture qw(write_pure_dist built_tuk read_zip quietly signing_unavailable gnupg_home
                      run_dist_without);
use TUK::Dist;

if (my $reason = signing_unavailable()) { plan skip_all => $reason }

my $scratch = scratch_dir();
my $keys = gnupg_home("$scratch/gnupg");
my $no_keys = gnupg_home("$scratch/gnupg-empty", empty => 1);
local $ENV{GNUPGHOME} = $keys;

# Only keys in the key ring count; nothing is fetched from a key server.
{ no warnings 'once'; $Module::Signature::AutoKeyRetrieve = 0; }

# Runs $code with its standard output dropped; returns its result and what
# it and gpg (a child writing to file descriptor 2) said on standard error.
sub quiet_run {
    my ($code) = @_;
    my @warnings;
    local $SIG{__WARN__} = sub { push @warnings, @_ };
    my $errors = File::Temp->new;
    open my $saved, '>&', \*STDERR or die "dup stderr: $!";
    open STDERR, '>&', $errors or die "redirect stderr: $!";
    my ($result, $ok);
    $ok = eval { (undef, $result) = quietly($code); 1 };
    my $error = $@;
    open STDERR, '>&', $saved or die "restore stderr: $!";
    die $error unless $ok;
    seek $errors, 0, 0;
    return ($result, join '', @warnings, <$errors>);
}

my $tuk = built_tuk(\&write_pure_dist, "$scratch/pure");

subtest 'sign' => sub {
    my ($result) = quiet_run(sub { sign_tuk($tuk) });
    is($result, Module::Signature::SIGNATURE_OK(), "the signature module's result");
    my $zip = read_zip($tuk);
    like(scalar $zip->contents('SIGNATURE'), qr/-----BEGIN PGP SIGNED MESSAGE-----.*SHA256 \w+ lib\/Foo\/Bar\.pm/s,
         'SIGNATURE member with the digests');
    my @manifest = split /\n/, $zip->contents('MANIFEST');
    is_deeply([ @manifest[0 .. 2] ], [ $manifest[0], 'SIGNATURE', 'MANIFEST' ],
              'SIGNATURE listed before the first path of MANIFEST');
    like($manifest[0], qr/^\s/, 'after the framing line');
    ok($zip->memberNamed('lib/Foo/Bar.pm') && $zip->memberNamed('META.yml'), 'the other members stay');

    quiet_run(sub { sign_tuk(dist => $tuk) });
    is(scalar(grep { $_ eq 'SIGNATURE' } split /\n/, read_zip($tuk)->contents('MANIFEST')), 1,
       'signing again lists SIGNATURE once');
};

subtest 'verify' => sub {
    my ($good, $warnings) = quiet_run(sub { verify_tuk($tuk) });
    ok($good, 'a good signature') or diag($warnings);

    my $changed = "$scratch/changed.tuk";
    File::Copy::copy($tuk, $changed) or die;
    my $zip = read_zip($changed);
    $zip->contents('lib/Foo/Bar.pm', "package Foo::Bar; sub greeting { 'changed' } 1;\n");
    $zip->overwrite == AZ_OK or die;
    my ($bad) = quiet_run(sub { verify_tuk(dist => $changed) });
    ok(!$bad, 'fails after a member was changed');

    local $ENV{GNUPGHOME} = $no_keys;
    my ($unknown, $why) = quiet_run(sub { verify_tuk($tuk) });
    ok(!$unknown, 'fails when the signing key is unknown, although the digests match');
    like($why, qr/No public key/, 'gpg could not check it');
};

subtest 'unsigned or unsignable archives' => sub {
    my $plain = "$scratch/plain.tuk";
    my $zip = Archive::Zip->new;
    $zip->addString("1;\n", 'lib/A.pm');
    $zip->writeToFileNamed($plain) == AZ_OK or die;
    my ($ok, $warnings) = quiet_run(sub { verify_tuk($plain) });
    ok(!$ok, 'an archive without SIGNATURE does not verify');
    like($warnings, qr/MISSING Signature file/);
    ok(!eval { quiet_run(sub { sign_tuk($plain) }); 1 }, 'an archive without MANIFEST is not signed');
    like($@, qr/has no MANIFEST to sign/);
    ok(!eval { sign_tuk('http://127.0.0.1:9/Foo-1.tuk'); 1 }, 'an address is not signed');
};

subtest 'without Module::Signature' => sub {
    for my $op ('sign_tuk', 'verify_tuk') {
        my $r = run_dist_without('^Module/Signature\.pm\z', "TUK::Dist::$op(\$ARGV[0])", $tuk);
        isnt($r->{status}, 0, "$op stops");
        like($r->{err}, qr/^Module::Signature version 0\.25 required/, 'naming the module');
    }
};

done_testing;
