# The real launcher (build/bin/tuk-launcher): its payload is the script
# host and the shared libraries the host needs, it names the private
# directory the way the bootstrap does, its CLEAN slots, and a whole start
# from launcher to script with the user's arguments.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib", "$FindBin::Bin/../../bootstrap/t/lib";
use Test::More;
use Digest::SHA qw(sha1_hex);
use TukTest qw(build_dir scratch_dir slurp spit);
use BootTest qw(assemble layout_of load_tuk_library run_bootstrap base_env);
use HostTest qw(host_bin variant run_host host_env user_dir copy_program clean_slot_count
                entries);

my $launcher = host_bin('tuk-launcher');

# name => path of each payload file, as the build took them; the host first.
my @payload = map { [ split /=/, $_, 2 ] } split /\n/, slurp(build_dir() . '/host/tuk-launcher-payload.txt');
my %library = map { @$_ } @payload[ 1 .. $#payload ];

# The libraries glibc provides, which a system always has.
my %glibc = map { $_ => 1 } qw(libc.so.6 libm.so.6 ld-linux-x86-64.so.2);

sub needed {
    my ($file) = @_;
    my $dynamic = `readelf -d '$file'`;
    return $dynamic =~ /\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g;
}

subtest 'payload: the host under the launcher\'s name, then its libraries' => sub {
    is_deeply [ map { $_->[0] } @payload ], [qw(tuk libperl.so.5.36 libcrypt.so.1 libz.so.1)], 'payload list';
    my $base = scratch_dir();
    my $copy = copy_program($launcher, "$base/skysteer");
    my $run = run_host($copy, env => host_env($base));
    ok !$run->{timed_out}, 'ends';
    my $private = user_dir($base) . '/cache-' . sha1_hex(slurp($copy));
    is_deeply entries($private), [ sort 'skysteer', keys %library ], 'exactly the payload files';
    ok slurp("$private/skysteer") eq slurp($payload[0][1]), 'the host, byte for byte';
    ok slurp("$private/$_") eq slurp($library{$_}), "$_, byte for byte" for sort keys %library;
};

subtest 'the payload is all a bare system needs' => sub {
    require Config;
    my ($zlib) = grep { -f } map { "$_/auto/Compress/Raw/Zlib/Zlib.so" } @INC;
    ok $zlib, "the zlib extension library every start loads: $zlib";
    for my $file ($launcher, $payload[0][1], (map { $library{$_} } sort keys %library), $zlib) {
        my @missing = grep { !$library{$_} && !$glibc{$_} } needed($file);
        is "@missing", '', "$file needs nothing else";
    }
    my $host = `readelf -d '$payload[0][1]'`;
    like $host, qr/\(RPATH\)\s+Library rpath: \[\$ORIGIN\]/, 'the host looks beside itself (DT_RPATH)';
    unlike $host, qr/RUNPATH/, 'no DT_RUNPATH';
};

subtest 'CLEAN slots: the launcher\'s, the host\'s, the bootstrap\'s' => sub {
    my $image = slurp($launcher);
    is clean_slot_count($image), 3, 'three in tuk-launcher';

    # Filled the way the packer fills them: the run is in clean mode.
    my $base = scratch_dir();
    my $copy = "$base/skysteer";
    (my $patched = $image) =~ s/(__ENV_TUK_CLEAN__) {15}/$1 . sprintf('%-15s', 'TUK_CLEAN=1')/ge;
    spit($copy, $patched);
    chmod 0755, $copy;
    my $run = run_host($copy, env => host_env($base, TUK_GLOBAL_DEBUG => '1'));
    my $user = user_dir($base);
    like $run->{out}, qr{^Removing files in "\Q$user\E/temp-\d+"$}m, 'a temp directory, removed by the bootstrap'
        or diag $run->{err};
    is_deeply entries($user), [], 'and nothing left behind';
};

subtest 'the launcher\'s and the bootstrap\'s cache-name readers agree' => sub {
    load_tuk_library();
    my $base = scratch_dir();
    my $loader = slurp($launcher);
    my @names = ('8bcefa37a84ef3177ee7dccb5daea13435672c8f', 'd41d8cd98f00b204e9800998ecf8427e',
                 '1765772400', 'abc', '');
    my $n = 0;
    my @fixtures = map { [ "cache name '$_'",
                           assemble($base, loader => $loader, cache_name => $_, output => 'packed' . $n++) ] } @names;
    push @fixtures, [ 'no trailer', copy_program($launcher, "$base/plain") ];
    for (@fixtures) {
        my ($what, $file) = @$_;
        chmod 0755, $file;
        my $bootstrap_name = layout_of($file)->{cache_name} // __tuk_pl::_file_digest($file);
        my $run = run_host($file, env => host_env($base));
        my @made = grep { !/\Atemp-/ } @{ entries(user_dir($base)) };
        ok((grep { $_ eq "cache-$bootstrap_name" } @made), "$what: the launcher made cache-$bootstrap_name")
            or diag explain \@made;
        # The bootstrap settling its own private directory for that file.
        my $own = run_bootstrap(env => base_env("$base"), zero => $file);
        like $own->{state}{tuk_temp} // '', qr{/\Qcache-$bootstrap_name\E\z}, "$what: the bootstrap names it the same";
    }
};

subtest 'from launcher to script: arguments and environment' => sub {
    my $base = scratch_dir();
    my $copy = copy_program(variant('tuk-launcher-probe'), "$base/skysteer");
    my @args = ('guide 1.5', '-e', '--', "it's", '', 'a\\b');
    my $run = run_host($copy, args => \@args, env => host_env($base, TUK_GLOBAL_DEBUG => 'yes'));
    is $run->{status}, 0, 'status' or diag $run->{err};
    my $r = $run->{report};
    my $private = user_dir($base) . '/cache-' . sha1_hex(slurp($copy));
    is_deeply [ split /\0/, $r->{argv}, -1 ], \@args, 'the user\'s arguments in @ARGV';
    is $r->{'ENV:TUK_TEMP'}, $private, 'TUK_TEMP';
    is $r->{'ENV:TUK_SPAWNED'}, '1', 'TUK_SPAWNED';
    is $r->{'ENV:TUK_INITIALIZED'}, '1', 'TUK_INITIALIZED, so BOOT kept it all';
    is $r->{'ENV:TUK_DEBUG'}, 'yes', 'TUK_DEBUG from TUK_GLOBAL_DEBUG';
    is $r->{'ENV:TUK_PROGNAME'}, $copy, 'TUK_PROGNAME: the launcher';
    is $r->{zero}, $copy, '$0: the launcher';
    like $r->{'ENV:LD_LIBRARY_PATH'}, qr{\A\Q$private\E(?::|\z)}, 'libraries found in the private directory';
    is $r->{caret_x}, 'perl', '$^X';

    $run = run_host($copy, env => host_env($base, PROBE_DO => 'begin-exit=3,end-status=7'));
    is $run->{status}, 3, 'an exit status passes through host and launcher';
};

done_testing;
